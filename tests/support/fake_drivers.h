// fake_drivers.h - data-source drivers for tests of the statement, query and table objects.
// Registers, through the real driver registry, drivers under the names the objects look up
// ($$TEMP, $$TRANSIENT, KPRLOG, $$VIEW) and one more, "FAKE", whose unlock-table operation
// records the table and answers a chosen result and whose table-information operation answers
// a record number chosen per table. The real registry and table-I/O dispatch are linked (the
// constructor names one of the dispatch's functions, so its module is part of the program).
// Header only; one FakeDrivers at a time.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "engine/datasource/ds.h"
#include "engine/datasource/tio.h"

struct FakeDrivers {
    int32_t temp = -1, transient = -1, kprlog = -1, view = -1, fake = -1;   // handles
    std::vector<TAB*> unlocked;            // unlock-table calls on FAKE tables
    int unlock_result = 0;
    std::map<TAB*, int32_t> recno;         // table-information answers
    DSD_FUNC (*dispatch)(TAB*, int32_t) = nullptr;   // keeps the real dispatch linked

    explicit FakeDrivers(CON* con) {
        current() = this;
        dispatch = &TIO_Func;
        temp = AddDataSource(con, &kTemp);
        transient = AddDataSource(con, &kTransient);
        kprlog = AddDataSource(con, &kKprlog);
        view = AddDataSource(con, &kView);
        fake = AddDataSource(con, &kFake);
    }
    ~FakeDrivers() { current() = nullptr; }
    FakeDrivers(const FakeDrivers&) = delete;
    FakeDrivers& operator=(const FakeDrivers&) = delete;

    static FakeDrivers*& current() {
        static FakeDrivers* d = nullptr;
        return d;
    }
    static int unlock(TAB* tab) {
        current()->unlocked.push_back(tab);
        return current()->unlock_result;
    }
    static int tabinfo(TAB* tab, void* out) {
        auto it = current()->recno.find(tab);
        *static_cast<int32_t*>(out) = it != current()->recno.end() ? it->second : 0;
        return 0;
    }
    static inline const DSD_CAPABILITY kFakeCaps[] = {
        {DSD_UNLOCKTABLE, DSD_Fn(&FakeDrivers::unlock)},
        {DSD_GETTABINFO, DSD_Fn(&FakeDrivers::tabinfo)},
    };
    static inline const DSD kTemp = {"$$TEMP", 0, nullptr, DSD_TYPE_INTERNAL, "1.00.0000", nullptr, 0};
    static inline const DSD kTransient = {"$$TRANSIENT", 0, nullptr, DSD_TYPE_INTERNAL, "1.00.0000", nullptr, 0};
    static inline const DSD kKprlog = {"KPRLOG", 0, nullptr, DSD_TYPE_INTERNAL, "1.00.0000", nullptr, 0};
    static inline const DSD kView = {"$$VIEW", 0, nullptr, DSD_TYPE_INTERNAL, "1.00.0000", nullptr, 0};
    static inline const DSD kFake = {"FAKE", 2, kFakeCaps, 0, "1.00.0000", nullptr, 0};
};
