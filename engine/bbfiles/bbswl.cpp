// bbswl.cpp - change-capture hooks (see bbswl.h).
#include "engine/bbfiles/bbswl.h"

#include "engine/bbfiles/swl.h"

namespace {

// A slot holding fd 0 and recno 0 counts as empty, which is why SWL_LWrite refuses to match that
// pair.
struct Slot {
    int fd = 0;
    long recno = 0;
};

struct NewRecords {
    Slot slot[SWL_NEW_SLOTS];
    int next = 0;
};

NewRecords& Store() {
    static NewRecords s;
    return s;
}

}  // namespace

void SWL_ZMRInit() { Store() = NewRecords{}; }
void SWL_CloseAll() { Store() = NewRecords{}; }

void SWL_GetRec(int fd, long recno) {
    NewRecords& s = Store();
    s.slot[s.next] = Slot{fd, recno};
    // The position moves on even when writes have emptied other slots, so a note lasts until its
    // first write or 50 further allocations.
    s.next = (s.next + 1) % SWL_NEW_SLOTS;
}

int SWL_LWrite(int fd, long recno, const void* data, long reclen, const char* logical_file) {
    NewRecords& s = Store();
    for (Slot& sl : s.slot) {
        if (sl.fd == fd && sl.recno == recno && !(fd == 0 && recno == 0)) {
            // The note is cleared before the report, so it is gone whatever SWL_Insrec returns,
            // and the record's next write is an update.
            sl = Slot{};
            return SWL_Insrec(logical_file, recno, data, reclen, 0);
        }
    }
    return SWL_Updrec(logical_file, recno, data, reclen, 0);
}

int SWL_Write(const void* data, long reclen, const char* data_file, long offset) {
    return SWL_WriteFile(data_file, offset, data, reclen);
}

int SWL_DelRecP2(long recno, long reclen, const char* logical_file, const void* record) {
    return SWL_Delrec(logical_file, recno, record, reclen, 0);
}
