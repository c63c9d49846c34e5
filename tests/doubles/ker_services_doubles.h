// ker_services_doubles.h - what the doubles of the GRANT/REVOKE services that the kernel connect
// and disconnect call record, and how tests steer them.
#pragma once
#include <string>
#include <vector>

struct KerServices {
    std::vector<std::string> calls;   // "gr_Initialise", "gr_Release" ...
    int gr_validate = 0;              // what gr_ValidateUser answers
    std::string fail_at;              // a call that traps on the connection (C1000 "injected")
};

KerServices& ker_services();          // the process's record; tests reset it with = KerServices{}
