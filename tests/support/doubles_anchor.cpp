// Keeps the doubles library non-empty once every double has been replaced by its module.
