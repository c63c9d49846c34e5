// BB table set-up: dictionary rows give their BBF, or the set-up's refusal; VL and PARAM files
// describe logical files; null-value notation; the catalog entries UpdateDictionary builds.
#include "engine/bbfiles/bbinit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/bbfiles/bbdict.h"
#include "engine/bbfiles/bbrec.h"
#include "engine/bbfiles/bbtest.h"
#include "head/bytes.h"

namespace {

// Fixture shared by the set-up tests. The helpers push dictionary rows as text, in the column
// order the set-up reads, and Init then configures the connection and runs the set-up over them.
// Add rows before Init. An instance keeps its rows, so a test with several cases builds a new one
// for each case.
struct BbSetUp : BbConnection {
    explicit BbSetUp(const std::string& ini = "BBLOCKTYPE=NONE\n", bool nullvalue = false)
        : BbConnection(ini, nullptr, nullvalue) {}
    // nind counts the rows in bb_index plus the link fields, not the record-number index: two key
    // indexes and one link make 3, although the finished BBF then holds four indexes.
    void Table(const std::string& name, const std::string& lf, int nfield, int nind, const std::string& tabtype = "",
               const std::string& cond = "") {
        db.Find("bb_table")->rows.push_back({name, lf, std::to_string(nfield), std::to_string(nind), tabtype, cond});
    }
    void Logfile(const std::string& lf, const std::string& file, const std::string& ftype, int start, int reclen, int last) {
        db.Find("bb_logfile")->rows.push_back({lf, file, ftype, std::to_string(start), std::to_string(reclen), std::to_string(last)});
    }
    // The length comes before the offset here, and two ints swapped by mistake would still
    // compile. Offsets count from 1; the record-number field is given with length 0 and offset 0.
    void Field(const std::string& t, const std::string& f, const std::string& type, int len, int off, int dec = 0,
               int flags = 0, const std::string& nv = "") {
        db.Find("bb_field")->rows.push_back({t, f, type, std::to_string(len), std::to_string(off), std::to_string(dec),
                                             std::to_string(flags), nv});
    }
    // Sets the table up; "" or the refusal's text.
    std::string Init(const std::string& name, BBF** out, int updating = 0) {
        // The prefix keeps a failed configuration from being taken for a refusal by the set-up,
        // whose text is returned without one.
        if (Configure() != 0) return "configure: " + NextError();
        TAB* tab = TAB_New(stmt, name.c_str(), 0, 0);
        try {
            // A refusal leaves BB_DoInitialise as an ErrorTrap, so the text is fetched from the
            // statement afterwards. In that case *out is not written, which is why callers start
            // with a null pointer.
            BB_DoInitialise(tab, updating);
        } catch (const ErrorTrap&) {
            std::string e = Describe(STMT_GetError(stmt));
            // Cuts off everything up to the first colon at index 6 or later. With "abcde:12:text"
            // the colon at index 5 is passed over, the one at 8 is found and "text" remains.
            // Without such a colon, find gives npos, npos + 1 wraps to 0 and the whole text is
            // returned.
            return e.substr(e.find(':', 6) + 1);
        }
        *out = BB_TableBBF(tab);
        return "";
    }
};

// Writes each field as name:kind:offset:length in vector order, so a single string comparison
// checks the sorting as well as the values. Each entry ends in a blank, the last one too, and
// expected strings must have it.
std::string Fields(const BBF* b) {
    std::string s;
    for (const BBF_FIELD& f : b->fields)
        s += f.name + ":" + std::to_string(f.kind) + ":" + std::to_string(f.offset) + ":" + std::to_string(f.length) + " ";
    return s;
}

// Writes each index as logical:kind:key length:parts. The parts are positions in the sorted field
// list, printed without a separator, so "21" means field 2 and then field 1. This can be read
// clearly only while positions stay below 10.
std::string Indexes(const BBF* b) {
    std::string s;
    for (const BBF_INDEX& x : b->indexes) {
        s += std::string(x.logical) + ":" + std::to_string(x.kind) + ":" + std::to_string(x.key_length) + ":";
        for (int p = 0; p < x.nparts; ++p) s += std::to_string(x.parts[p]);
        s += " ";
    }
    return s;
}

TEST(BbSetup, DictionaryRowsGiveTheTablesLayout) {
    BbSetUp k;
    // The start is given in sectors of 512 bytes, so 2 must come out as byte 1024.
    k.Logfile("CUST", "custfile", "L", 2, 40, 100);
    k.Logfile("BYNAME", "custix", "V", 0, 512, 0);
    k.Logfile("CITYIX", "custix2", "S", 3, 512, 0);
    k.Table("CUSTOMERS", "CUST", 5, 3);   // two indexes and a link
    k.Field("CUSTOMERS", "NAME", "A", 9, 1);
    k.Field("CUSTOMERS", "CITY", "A", 8, 10);
    k.Field("CUSTOMERS", "NEXT", "L", 4, 18);
    // Offset 0 sorts this field to the front although its row is the fourth, which is why
    // recno_field is expected to be 0 and NAME, CITY, NEXT and AMT take positions 1 to 4.
    k.Field("CUSTOMERS", "RNO", "R", 0, 0);
    // The row's length of 2 is not what the layout keeps: the expected entry has 6 bytes at offset
    // 22.
    k.Field("CUSTOMERS", "AMT", "3", 2, 22, 2);
    k.db.Find("bb_index")->rows.push_back(IndexRow("CUSTOMERS", "BYNAME", "U", {"NAME"}));
    k.db.Find("bb_index")->rows.push_back(IndexRow("CUSTOMERS", "CITYIX", "D", {"CITY", "NAME"}));
    // The VL file beside the index file, in the "01" form.
    std::string vl(32, ' ');
    vl.replace(0, 6, "BYNAME");
    // The pointer stays valid because the writes that follow change bytes in place and never the
    // string's size.
    uint8_t* p = reinterpret_cast<uint8_t*>(vl.data());
    // Three bytes, high byte first: 0, 0, 4 is 4, expected below as 4 * 512 bytes. The bb_logfile
    // row says 0, so this value can only have come from the VL file.
    p[10] = 0, p[11] = 0, p[12] = 4;   // start 4 sectors
    put_u16be(p + 13, 512);
    put_u32be(p + 16, 77);
    // These two characters mark the entry's form, and the numbers sit at different positions
    // without them, as the entry in DescriptionFiles shows.
    vl[20] = '0', vl[21] = '1';
    WriteFile(k.Path("custix.vl"), vl);   // a lower-case name gets a lower-case VL file
    BBF* b = nullptr;
    ASSERT_EQ(k.Init("CUSTOMERS", &b), "");
    EXPECT_EQ(b->kind, BB_KIND_L);
    EXPECT_EQ(b->start, 1024);
    EXPECT_EQ(b->reclen, 40);
    EXPECT_EQ(b->last_record, 100);
    EXPECT_EQ(b->flags, BBF_DELREC);
    // Fields in offset order, indexes in name order.
    EXPECT_EQ(Fields(b), "RNO:7:0:0 NAME:1:1:9 CITY:1:10:8 NEXT:6:18:4 AMT:15:22:6 ");
    // The odd key (9) is padded only in a V file that is not SDOS; then the link and record-number indexes.
    EXPECT_EQ(Indexes(b), "BYNAME:1:10:1 CITYIX:2:17:21 NEXT:3:8:3 RNO:4:4:0 ");
    EXPECT_EQ(b->indexes[0].start, 4 * 512);
    EXPECT_EQ(b->indexes[1].start, 3 << 9);
    // The fill byte follows the index file's kind: 0 for the V file, a blank for the S file.
    EXPECT_EQ(b->indexes[0].fill, 0);
    EXPECT_EQ(b->indexes[1].fill, ' ');
    EXPECT_EQ(b->indexes[1].flags & BBX_SDOS, BBX_SDOS);
    EXPECT_EQ(b->indexes[0].data_file, "custix");
    EXPECT_EQ(b->recno_field, 0);
    EXPECT_EQ(int(b->record.size()), 40);

    // Catalog entries of the layout.
    EXPECT_EQ(BB_FieldType(b->fields[4]), " numeric (15,2)");
    EXPECT_EQ(BB_FieldType(b->fields[3]), " integer");
    EXPECT_EQ(BB_FieldType(b->fields[0]), " integer");
    EXPECT_EQ(BB_FieldType(b->fields[1]), " char (9)");
    // The name depends on the sort of index: a key index gets its position counted from 1, a link
    // its field's name, and the record-number index a prefix. The table name is the one passed in,
    // not one read from the BBF. With 11 characters in the table name, the first form comes to 18,
    // the longest that BB_PlainIdentifier accepts.
    EXPECT_EQ(BB_IndexName(b, "CUSTOMERS01", 0), "CUSTOMERS01_BY_K01");
    EXPECT_EQ(BB_IndexName(b, "CUST", 2), "CUST__NEXT");
    EXPECT_EQ(BB_IndexName(b, "CUST", 3), "ZZZ_CUST");
}

TEST(BbSetup, KindLettersAndTableTypes) {
    // bbf_start is the start expected in the BBF. Without S it is start * 512, so 1 gives 512.
    // With S, 1 gives 0, while 4 stays 4 and also brings the header flag.
    struct Case { const char* ftype; const char* tabtype; int start; int kind; int flags; long bbf_start; };
    const Case cases[] = {
        {"", "", 1, BB_KIND_L, BBF_DELREC, 512},
        {"D", "", 0, BB_KIND_D, BBF_DELREC, 0},
        {"X", "", 0, BB_KIND_X, BBF_DELREC | BBF_READONLY, 0},
        {"SX", "", 0, BB_KIND_X, BBF_DELREC | BBF_READONLY, 0},
        {"Z", "", 0, BB_KIND_L, BBF_DELREC | BBF_ISKVT, 0},
        {"N", "", 0, BB_KIND_L, BBF_NFILE | BBF_ISKVT | BBF_READONLY, 0},
        {"S", "", 1, BB_KIND_L, BBF_DELREC | BBF_ISSDOS | BBF_SDOSSTATUS, 0},     // SDOS start 1 is 0
        {"S", "", 4, BB_KIND_L, BBF_DELREC | BBF_ISSDOS | BBF_SDOSSTATUS | BBF_SDOSHEADER, 4},
        {"AB", "", 0, BB_KIND_L, BBF_DELREC | BBF_NODELTEST | BBF_ISKVT, 0},
        {"DX", "i", 0, BB_KIND_I, BBF_DELREC, 0},                                 // the table type wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ftype) + "/" + c.tabtype);
        BbSetUp k;
        k.Logfile("LF", "data", c.ftype, c.start, 20, 5);
        k.Table("T", "LF", 1, 0, c.tabtype);
        k.Field("T", "F", "A", 4, 1);
        BBF* b = nullptr;
        ASSERT_EQ(k.Init("T", &b), "");
        EXPECT_EQ(b->kind, c.kind);
        // Compares the whole flag word, so a flag set by mistake fails the case just as a missing
        // one does.
        EXPECT_EQ(b->flags, c.flags);
        EXPECT_EQ(b->start, c.bbf_start);
        EXPECT_STREQ(b->punct, (c.flags & BBF_ISSDOS) ? " /,." : " ,-.");
    }
}

TEST(BbSetup, BadRowsAreRefused) {
    struct Case { const char* what; std::function<void(BbSetUp&)> rows; const char* error; };
    // Gives a sound table with 20-byte records and an index file, so that the row a case adds, or
    // leaves out, is its single fault and the refusal can be tied to it.
    auto base = [](BbSetUp& k, int nfield, int nind) {
        k.Logfile("LF", "data", "L", 0, 20, 5);
        k.Logfile("IX", "ixfile", "L", 0, 512, 0);
        k.Table("T", "LF", nfield, nind);
    };
    const Case cases[] = {
        {"no table row", [](BbSetUp&) {}, "Select BB_TABLE"},
        {"no logical file", [](BbSetUp& k) { k.Table("T", "NONE", 1, 0); k.Field("T", "F", "A", 4, 1); }, "Select BB_LOGFILE"},
        {"too few fields", [&](BbSetUp& k) { base(k, 2, 0); k.Field("T", "F", "A", 4, 1); }, "Select BB_FIELD"},
        {"unknown letter", [&](BbSetUp& k) { base(k, 1, 0); k.Field("T", "F", "Q", 4, 1); }, "Field F invalid type 'Q'"},
        {"length 0", [&](BbSetUp& k) { base(k, 1, 0); k.Field("T", "F", "A", 0, 1); }, "Field F invalid length 0"},
        {"number of 9 bytes", [&](BbSetUp& k) { base(k, 1, 0); k.Field("T", "F", "I", 9, 1); }, "Field F longer than 8 bytes"},
        {"date of 12 bytes", [&](BbSetUp& k) { base(k, 1, 0); k.Field("T", "F", "J", 12, 1); }, "Field F longer than 8 bytes"},
        {"bit 8", [&](BbSetUp& k) { base(k, 1, 0); k.Field("T", "F", "B", 1, 1, 8); }, "Field F invalid bit 8"},
        {"unknown key field", [&](BbSetUp& k) {
             base(k, 1, 1);
             k.Field("T", "F", "A", 4, 1);
             k.db.Find("bb_index")->rows.push_back(IndexRow("T", "IX", "U", {"G"}));
         }, "Index field G not in table"},
        {"not enough indexes", [&](BbSetUp& k) { base(k, 1, 1); k.Field("T", "F", "A", 4, 1); }, "Select BB_FIELD(links)"},
        {"selector field", [&](BbSetUp& k) {
             base(k, 1, 0);
             k.Field("T", "F", "A", 4, 1);
             k.db.Find("bb_selector")->rows.push_back({"T", "G", "X"});
         }, "Selector field G not in table"},
        {"array past the record", [&](BbSetUp& k) {
             // A starts at byte 3 with 4 bytes, so 5 occurrences would end at byte 22 of a 20-byte
             // record. Four would end at 18 and fit.
             base(k, 3, 0);
             k.Field("T", "N", "I", 2, 1);
             k.Field("T", "A", "A", 4, 3);
             k.Field("T", "OCC", "I", 2, 0);
             k.db.Find("bb_group")->rows.push_back({"T", "A", "1", "5", "OCC"});
         }, "Invalid Array Count (5)"},
        {"array count past the fields", [&](BbSetUp& k) {
             // The group claims 3 fields from A onwards, but the table has just two. Its 2
             // occurrences of 4 bytes would fit the record, so the field count is what gets
             // refused.
             base(k, 2, 0);
             k.Field("T", "A", "A", 4, 1);
             k.Field("T", "OCC", "I", 2, 0);
             k.db.Find("bb_group")->rows.push_back({"T", "A", "3", "2", "OCC"});
         }, "Invalid Array Count (3)"},
        {"array index not I", [&](BbSetUp& k) {
             base(k, 2, 0);
             k.Field("T", "A", "A", 4, 1);
             k.Field("T", "OCC", "U", 2, 0);
             k.db.Find("bb_group")->rows.push_back({"T", "A", "1", "2", "OCC"});
         }, "Bad Array Index Field OCC"},
        {"VL entry missing", [&](BbSetUp& k) {
             k.Logfile("LF", "data.DB", "V", 0, 20, 5);
             k.Table("T", "LF", 1, 0);
             k.Field("T", "F", "A", 4, 1);
             WriteFile(k.Path("data.VL"), std::string(40, 'Z'));   // one entry and a partial one
         }, "LF not found in data.DB VL file"},
        {"VL file outside the data source's directories", [&](BbSetUp& k) {
             k.Logfile("LF", "data.DB", "V", 0, 20, 5);
             k.Table("T", "LF", 1, 0);
             k.Field("T", "F", "A", 4, 1);
             // Static, because Init reads the files only after this lambda has returned; a local
             // object would be gone by then.
             static ScratchDir outside(false);
             std::string vl(32, ' ');
             // The entry carries the right name, so a look-up that followed the link would find
             // it. The refusal therefore comes from where the file lies.
             vl.replace(0, 2, "LF");
             WriteFile(outside.Path("data.VL"), vl);
             symlink(outside.Path("data.VL").c_str(), k.Path("data.VL").c_str());
         }, "LF not found in data.DB VL file"},
        {"PARAM missing", [&](BbSetUp& k) {
             k.Logfile("LF", "data", "P", 0, 20, 5);
             k.Table("T", "LF", 1, 0);
             k.Field("T", "F", "A", 4, 1);
         }, "LF not found in PARAM file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BbSetUp k;
        c.rows(k);
        BBF* b = nullptr;
        // A layout accepted by mistake returns an empty string, which matches none of the expected
        // texts.
        EXPECT_EQ(k.Init("T", &b), c.error);
    }
}

// Q takes 2 bytes from byte 7, so 6 occurrences end at byte 18 and fit the 20-byte record. The
// occurrence number needs a place of its own, and the set-up puts it behind the record.
TEST(BbSetup, ArrayGroupAndSelector) {
    BbSetUp k;
    k.Logfile("LF", "data", "L", 0, 20, 5);
    k.Table("T", "LF", 4, 0);
    k.Field("T", "KEY", "A", 4, 1);
    k.Field("T", "N", "I", 2, 5);
    k.Field("T", "Q", "U", 2, 7);
    k.Field("T", "OCC", "I", 2, 5);   // stored: the number of occurrences in use
    k.db.Find("bb_group")->rows.push_back({"T", "Q", "1", "6", "OCC"});
    k.db.Find("bb_selector")->rows.push_back({"T", "KEY", "AB"});
    BBF* b = nullptr;
    ASSERT_EQ(k.Init("T", &b), "");
    ASSERT_NE(b->array, nullptr);
    EXPECT_EQ(b->array->occurrences, 6);
    EXPECT_EQ(b->array->occ_length, 2);
    // This position counts from 0, while field offsets count from 1: position 20 and offset 21 are
    // the same byte, the first one after the record.
    EXPECT_EQ(b->array->counter_pos, 20);
    EXPECT_EQ(b->fields[size_t(b->array->occno_field)].name, "OCC");
    EXPECT_EQ(b->fields[size_t(b->array->occno_field)].offset, 21);
    ASSERT_NE(b->array->occno_copy, nullptr);
    // OCC's row named stored bytes, 5 and 6. The field itself now points behind the record, so
    // this copy is what still leads to the stored count.
    EXPECT_EQ(b->array->occno_copy->offset, 5);
    // 20 bytes of record plus 2 for the occurrence number. A buffer of the record length alone
    // would be overrun when that number is written.
    EXPECT_EQ(int(b->record.size()), 22);
    EXPECT_TRUE(b->has_selector);
    EXPECT_EQ(b->selector_field, 0);
    EXPECT_EQ(b->selector_value, "AB");
}

TEST(BbSetup, DescriptionFiles) {
    struct Case { const char* what; std::string ini; const char* ftype; std::string file; const char* name; long start; int reclen; long last; std::string data; };
    // Builds a PARAM file of two 42-byte entries, with 512 bytes in front of them if a header is
    // wanted. The first two bytes of an entry tell whether it is in use.
    auto param = [](bool header) {
        std::string s = header ? std::string(512, 'H') : "";
        std::string e(42, ' ');
        uint8_t* p = reinterpret_cast<uint8_t*>(e.data());
        put_u16be(p, 0);   // a free entry of the same name comes first
        e.replace(2, 2, "LF");
        s += e;
        // The buffer is reused: its free state has already been copied into s, so the changes from
        // here on affect the second entry alone. A reader that took the first one would find
        // blanks in place of the numbers.
        put_u16be(p, 1);
        e.replace(12, 6, "real.D");
        // The start is held in bytes here, 2048 = 4 * 512, whereas a VL entry holds sectors.
        put_u32be(p + 22, 2048);
        put_u16be(p + 26, 30);
        put_u32be(p + 28, 9);
        return s + e;
    };
    // The VL form without the "01" mark: a two-byte start of 3 sectors at 10 and a record length
    // of 24 at 12.
    std::string vl2(32, ' ');
    vl2.replace(0, 2, "LF");
    put_u16be(reinterpret_cast<uint8_t*>(vl2.data()) + 10, 3);
    put_u16be(reinterpret_cast<uint8_t*>(vl2.data()) + 12, 24);
    // Three bytes, high byte first: 0, 1, 2 gives 1 * 256 + 2 = 258 as the last record.
    vl2[15] = 0, vl2[16] = 1, vl2[17] = 2;
    const Case cases[] = {
        {"VL other form", "BBLOCKTYPE=NONE\n", "V", vl2, "data.vl", 3 * 512, 24, 258, "data.db"},
        {"PARAM without header", "BBLOCKTYPE=NONE\n", "P", param(false), "PARAM", 4 * 512, 30, 9, "real.D"},
        {"PARAM with header", "BBLOCKTYPE=NONE\nBBSDOSPARAM=1\n", "P", param(true), "PARAM", 4 * 512, 30, 9, "real.D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BbSetUp k(c.ini);
        // Start, record length and last record are all 0 in the row, so the values checked below
        // must come from the description file. For PARAM the data file's name does too: real.D
        // replaces data.db.
        k.Logfile("LF", "data.db", c.ftype, 0, 0, 0);
        k.Table("T", "LF", 1, 0);
        k.Field("T", "F", "A", 4, 1);
        WriteFile(k.Path(c.name), c.file);
        BBF* b = nullptr;
        ASSERT_EQ(k.Init("T", &b), "");
        EXPECT_EQ(b->start, c.start);
        EXPECT_EQ(b->reclen, c.reclen);
        EXPECT_EQ(b->last_record, c.last);
        EXPECT_EQ(b->data_file, c.data);
    }
}

TEST(BbSetup, NullValueNotation) {
    struct Case { const char* text; int rc; std::vector<uint8_t> bytes; };
    // Quoted text gives its characters, a decimal number one byte up to 255, and X two hex digits
    // in either case. Pieces can follow each other: H12X1f gives the bytes 12 and 0x1F. Empty text
    // is valid and gives no bytes.
    const Case cases[] = {
        {"\"AB\"", 0, {'A', 'B'}}, {"255", 0, {255}}, {"H12X1f", 0, {12, 0x1F}}, {"\"A\"0x", -1, {}},
        {"256", -1, {}}, {"Q", -1, {}}, {"\"open", -1, {}}, {"", 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        // A value no call returns as a count, so a count left unwritten is noticed, even for empty
        // text where 0 is expected.
        int n = -7;
        EXPECT_EQ(Str2AsciiBytes(c.text, out, &n), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(out, c.bytes) << c.text;
            EXPECT_EQ(n, int(c.bytes.size()));
        }
    }
    BbSetUp k("BBLOCKTYPE=NONE\n", true);
    k.Logfile("LF", "data", "L", 0, 20, 5);
    k.Table("T", "LF", 3, 0);
    k.Field("T", "A", "U", 2, 1, 0, 0x400, "X FFX FF");   // a blank is no notation: no null value
    k.Field("T", "B", "U", 2, 3, 0, 0x400, "XFFXFF");
    // Three bytes for a 2-byte field. Like the notation that cannot be read, this does not refuse
    // the table: the field is set up without a null value and its flags stay 0.
    k.Field("T", "C", "U", 2, 5, 0, 0x400, "XFFXFFXFF");  // longer than the field
    BBF* b = nullptr;
    ASSERT_EQ(k.Init("T", &b), "");
    EXPECT_EQ(b->fields[0].flags, 0);
    EXPECT_EQ(b->fields[1].flags, 1);
    EXPECT_EQ(b->fields[1].null_value, (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(b->fields[2].flags, 0);
}

TEST(BbDictionary, NumDigitsAndPlainNames) {
    // The index is the number's length in bytes. Lengths 0 and 9 lie outside the range of 1 to 8
    // and give 0.
    const int digits[] = {0, 3, 5, 8, 10, 12, 15, 17, 18, 0};
    for (int n = 0; n <= 9; ++n) EXPECT_EQ(num_digits(n), digits[n]) << n;
    for (const char* ok : {"CUSTOMERS", "A1_B", "ABCDEFGHIJKLMNOPQR"}) EXPECT_TRUE(BB_PlainIdentifier(ok)) << ok;
    // The 19-character name is one longer than the longest accepted one above. These names go into
    // the text of create and drop statements, so a blank, a dot or a semicolon must not get
    // through.
    for (const char* bad : {"", "1A", "A;DROP", "A B", "ABCDEFGHIJKLMNOPQRS", "A.B"}) EXPECT_FALSE(BB_PlainIdentifier(bad)) << bad;
}

}  // namespace

namespace {

// Adds a full table for BB_UpdateDictionary. Its bb_table row starts with counts of 0, because the
// update stores new ones, so the fields and indexes in the expected statements come from the rows
// themselves.
struct Update : BbSetUp {
    explicit Update(const std::string& ini = "BBLOCKTYPE=NONE\n") : BbSetUp(ini) {
        Logfile("CUST", "custfile", "L", 0, 40, 10);
        Logfile("BYNAME", "custix", "L", 0, 512, 0);
        Table("CUSTOMERS01", "CUST", 0, 0);
        Field("CUSTOMERS01", "NAME", "A", 8, 1);
        Field("CUSTOMERS01", "NEXT", "L", 4, 9);
        Field("CUSTOMERS01", "AMT", "3", 6, 13, 2);
        Field("CUSTOMERS01", "RNO", "R", 0, 0);
        db.Find("bb_index")->rows.push_back(IndexRow("CUSTOMERS01", "BYNAME", "U", {"NAME"}));
    }
    std::string Run(const char* table, int16_t* rc) {
        if (Configure() != 0) return "configure: " + NextError();
        // Configure may send statements of its own. Clearing the log after it leaves Ddl with
        // those of the update alone.
        con_doubles().sql.clear();
        char reply[1000] = {};
        int16_t length = 0;
        int32_t truncated = 0;
        *rc = BB_UpdateDictionary(con, table, reply, sizeof reply, &length, &truncated);
        return std::string(reply, size_t(length));
    }
    std::vector<std::string> Ddl() {
        std::vector<std::string> v;
        // rfind with position 0 can match only at the start of the text, so this is a prefix test.
        // Statements other than create and drop are left out, and the order in which they were
        // sent is kept.
        for (const std::string& t : con_doubles().sql)
            if (t.rfind("create ", 0) == 0 || t.rfind("drop ", 0) == 0) v.push_back(t);
        return v;
    }
};

TEST(BbUpdateDictionary, CatalogEntriesOfATable) {
    // An earlier entry of this driver is dropped first; without one nothing is dropped (a DROP
    // that fails rolls back the dictionary, the new counts of bb_table with it).
    struct Case { const char* what; std::string ini; bool group; bool earlier; std::vector<std::string> ddl; };
    // The columns come in offset order, so RNO is first although its row was added last.
    const std::string def = "create table definition CUSTOMERS01(RNO integer,NAME char (8),NEXT integer,AMT numeric (15,2))";
    const Case cases[] = {
        {"plain", "BBLOCKTYPE=NONE\n", false, false,
         {def, "create unique index definition CUSTOMERS01_BY_K01 on CUSTOMERS01(NAME)",
          "create index definition CUSTOMERS01__NEXT on CUSTOMERS01(NEXT)",
          "create unique index definition ZZZ_CUSTOMERS01 on CUSTOMERS01(RNO)"}},
        {"unique links, an earlier entry", "BBLOCKTYPE=NONE\nBBUNIQUEBBLINK=1\n", false, true,
         {"drop table CUSTOMERS01", def, "create unique index definition CUSTOMERS01_BY_K01 on CUSTOMERS01(NAME)",
          "create unique index definition CUSTOMERS01__NEXT on CUSTOMERS01(NEXT)",
          "create unique index definition ZZZ_CUSTOMERS01 on CUSTOMERS01(RNO)"}},
        {"array group: no unique index", "BBLOCKTYPE=NONE\n", true, false,
         {"create table definition CUSTOMERS01(RNO integer,OCC integer,NAME char (8),NEXT integer,AMT numeric (15,2))",
          "create index definition CUSTOMERS01_BY_K01 on CUSTOMERS01(NAME)",
          "create index definition CUSTOMERS01__NEXT on CUSTOMERS01(NEXT)",
          "create index definition ZZZ_CUSTOMERS01 on CUSTOMERS01(RNO)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Update k(c.ini);
        if (c.group) {
            // With an array group one record stands for several rows, so its key and record number
            // repeat and no index may be unique. OCC's offset of 0 places it next to RNO in the
            // column list.
            k.Field("CUSTOMERS01", "OCC", "I", 2, 0);
            k.db.Find("bb_group")->rows.push_back({"CUSTOMERS01", "AMT", "1", "2", "OCC"});
            k.db.Find("bb_logfile")->rows[0][4] = "40";
        }
        if (c.earlier) {
            // Both rows are needed to make an entry ours: the table in kprtables and its name with
            // DIZUD in kprsources. With the first alone the update is refused, as the next test
            // shows.
            k.db.Find("kprtables")->rows.push_back({"43", "CUSTOMERS01"});
            k.db.Find("kprsources")->rows.push_back({"CUSTOMERS01", "DIZUD"});
        }
        int16_t rc = 9;
        // The name is passed in lower case and must still find the upper-case row.
        EXPECT_EQ(k.Run("customers01", &rc), "Table=CUSTOMERS01 : O.K.\n");
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(k.Ddl(), c.ddl);
        const auto& src = k.db.Find("kprsources")->rows;
        // One row must remain whether or not there was an earlier entry, so replacing an entry
        // must not leave a second source row behind.
        ASSERT_EQ(src.size(), 1u);
        EXPECT_EQ(*src[0][0], "CUSTOMERS01");
        EXPECT_EQ(*src[0][1], "DIZUD");
    }
}

// A refusal must come before the first drop or create. The broken layout is the telling case: the
// set-up has to be tried first, since an entry dropped before it failed would be lost.
TEST(BbUpdateDictionary, RefusalsReportTheirTableAndLoseNothing) {
    struct Case { const char* what; std::function<void(Update&)> change; const char* table; const char* report; };
    const Case cases[] = {
        {"no such table", [](Update&) {}, "NOSUCH", "Table=BB_TABLE : Fetch\n"},
        {"no table at all", [](Update& k) { k.db.Find("bb_table")->rows.clear(); }, "", "Table=BB_TABLE : Fetch\n"},
        {"a name that is no identifier", [](Update& k) { k.Table("A;DROP", "CUST", 1, 0); }, "A;DROP",
         "Table=A;DROP : invalid name\n"},
        {"a dictionary table of that name",
         [](Update& k) { k.db.Find("kprtables")->rows.push_back({"7", "CUSTOMERS01"}); }, "CUSTOMERS01",
         "Table=CUSTOMERS01 : belongs to another source\n"},
        {"a broken layout keeps the entry", [](Update& k) { k.Field("CUSTOMERS01", "BAD", "Q", 2, 30); }, "CUSTOMERS01",
         "Table=CUSTOMERS01 : Table initialisation failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Update k;
        c.change(k);
        int16_t rc = 0;
        EXPECT_EQ(k.Run(c.table, &rc), c.report);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(k.Ddl(), std::vector<std::string>{});
        EXPECT_TRUE(k.db.Find("kprsources")->rows.empty());
    }
    // Our own earlier entry is replaced.
    Update k;
    k.db.Find("kprtables")->rows.push_back({"7", "CUSTOMERS01"});
    // The same kprtables row was refused above; this source row alone turns it into an entry the
    // update may replace.
    k.db.Find("kprsources")->rows.push_back({"CUSTOMERS01", "DIZUD"});
    int16_t rc = 9;
    EXPECT_EQ(k.Run("CUSTOMERS01", &rc), "Table=CUSTOMERS01 : O.K.\n");
    EXPECT_EQ(rc, 0);
}

}  // namespace

namespace {

// Set-ups are kept in a list on the connection, each with its statement. If those of destroyed
// statements stayed, the list would grow and hold pointers to statements that no longer exist.
TEST(BbSetup, SetUpsOfStatementsGoneAreLetGo) {
    BbSetUp k;
    k.Logfile("LF", "data", "L", 0, 20, 5);
    k.Table("T", "LF", 1, 0);
    k.Field("T", "F", "A", 4, 1);
    ASSERT_EQ(k.Configure(), 0);
    STMT* gone = STMT_New(k.con);
    ASSERT_EQ(BB_DoInitialise(TAB_New(gone, "T", 0, 0), 0), 0);
    ASSERT_EQ(BB_DoInitialise(TAB_New(k.stmt, "T", 0, 0), 0), 0);
    EXPECT_EQ(BB_Conn(k.con)->tables.size(), 2u);
    STMT_Destroy(gone);
    // The list should lose the destroyed statement's set-up and gain this one, so it holds 2
    // again; without the clearing it would hold 3. Setting up the same table twice for one
    // statement gives two separate entries.
    ASSERT_EQ(BB_DoInitialise(TAB_New(k.stmt, "T", 0, 0), 0), 0);
    ASSERT_EQ(BB_Conn(k.con)->tables.size(), 2u);   // the live statement's two
    for (const auto& t : BB_Conn(k.con)->tables) EXPECT_EQ(t->statement, k.stmt);
}

}  // namespace
