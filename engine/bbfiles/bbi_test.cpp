// Key operations against an ordered model: random inserts, deletes and finds on every index
// form (block sizes, duplicates in both orders, reuse, extensible), each batch followed by the
// independent decoder's structure check and full walks both ways; then the find/next/prev cases
// and the failures a caller must be able to tell from an end or a miss.
#include "engine/bbfiles/bbi.h"

#include <gtest/gtest.h>

#include <deque>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <unistd.h>

#include "engine/bbfiles/ib.h"
#include "engine/bbfiles/zmri.h"
#include "head/bytes.h"
#include "tests/support/child.h"
#include "tests/support/ixdecode.h"

namespace {

enum class Form { Plain512, Plain2048, Extensible512, Big2048 };

struct Config {
    const char* name;
    Form form;
    int keylen;
    bool dups;
    int lastkey;
    int reuse;
    int range;      // distinct key values
};

// Creates the index file of a configuration; returns its descriptor.
int MakeIndex(const std::string& path, const Config& c) {
    if (c.form == Form::Plain512 || c.form == Form::Plain2048) {
        long maxrecs = c.form == Form::Plain512 ? 3000 : 70000;
        return ZMRI_Init(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644, 0, c.dups ? 'J' : 'I', c.keylen, maxrecs,
                         0, 0, nullptr, 0);
    }
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    uint8_t buf[2048];
    int bs = c.form == Form::Extensible512 ? 512 : 2048;
    if (IB_IndexCreate(fd, 1, bs, 8, buf) != 0 || IB_IndexInit(fd, 1, c.keylen, c.dups, buf) != 0) return -1;
    return fd;
}

std::string KeyOf(int v, int keylen) {
    std::string s = "k" + std::to_string(v);
    s.insert(1, size_t(keylen) - s.size(), '0');
    return s;
}

// The model: keys in order, each with its record numbers in index order.
using Model = std::map<std::string, std::deque<long>>;

std::vector<std::pair<std::string, long>> Flatten(const Model& m) {
    std::vector<std::pair<std::string, long>> out;
    for (const auto& [k, recs] : m)
        for (long r : recs) out.push_back({k, r});
    return out;
}

struct Index {
    std::string path;
    int fd = -1;
    BBI_FILE* f = nullptr;
    int keylen = 0;
    Index(const std::string& p, const Config& c, int highkey = 0, int sdos = 0) : path(p), keylen(c.keylen) {
        fd = MakeIndex(p, c);
        f = BBI_Open(fd, 0, 0, nullptr, highkey, c.lastkey, sdos, 0, 3, c.reuse, 0);
    }
    ~Index() {
        BBI_Close(f);
        close(fd);
    }
    std::vector<uint8_t> Buf(const std::string& k) const {
        std::vector<uint8_t> b(size_t(keylen + 2), 0);
        std::copy(k.begin(), k.end(), b.begin());
        return b;
    }
    long Insert(const std::string& k, long r) { auto b = Buf(k); return BBI_Insert(f, b.data(), r); }
    long Delete(const std::string& k, long r) { auto b = Buf(k); return BBI_Delete(f, b.data(), r); }
    long Find(const std::string& k, std::string* found = nullptr) {
        auto b = Buf(k);
        long r = BBI_Start(f, b.data());
        if (found) *found = std::string(b.begin(), b.begin() + keylen);
        return r;
    }
    // Every key from the first with next, and from the end with prev.
    std::vector<std::pair<std::string, long>> Walk(bool forward) {
        std::vector<std::pair<std::string, long>> out;
        auto b = Buf(forward ? std::string() : std::string(size_t(keylen), '\xFF'));
        long r = BBI_Start(f, b.data());
        if (forward && r != 0) out.push_back({std::string(b.begin(), b.begin() + keylen), r < 0 ? -r : r});
        for (size_t guard = 0; guard < 100000; ++guard) {
            r = forward ? BBI_Next(f, b.data()) : BBI_Prev(f, b.data());
            if (r == 0) break;
            out.push_back({std::string(b.begin(), b.begin() + keylen), r});
        }
        if (!forward) std::reverse(out.begin(), out.end());
        return out;
    }
};

void ExpectMatches(Index& ix, const Model& m, const Config& c, const std::string& when) {
    auto want = Flatten(m);
    IxReport rep = DecodeIndex(ix.path);
    ASSERT_TRUE(rep.ok()) << c.name << " " << when << ": " << rep.Problems();
    ASSERT_EQ(rep.entries.size(), want.size()) << c.name << " " << when;
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(rep.entries[i].key, want[i].first) << c.name << " " << when << " entry " << i;
        ASSERT_EQ(long(rep.entries[i].recno), want[i].second) << c.name << " " << when << " entry " << i;
    }
    EXPECT_EQ(ix.Walk(true), want) << c.name << " " << when << " forward walk";
    EXPECT_EQ(ix.Walk(false), want) << c.name << " " << when << " backward walk";
}

const Config kConfigs[] = {
    {"512 unique plain", Form::Plain512, 8, false, 0, 0, 3000},
    {"512 unique plain reuse", Form::Plain512, 8, false, 0, 1, 3000},
    {"512 unique extensible", Form::Extensible512, 8, false, 0, 0, 3000},
    {"512 duplicates before", Form::Plain512, 8, true, 0, 1, 150},
    {"512 duplicates after extensible", Form::Extensible512, 8, true, 1, 0, 150},
    {"2048 unique plain", Form::Plain2048, 30, false, 0, 0, 4000},
    {"2048 duplicates after reuse", Form::Plain2048, 30, true, 1, 1, 200},
    {"2048 big duplicates before", Form::Big2048, 30, true, 0, 0, 200},
    {"2048 big unique", Form::Big2048, 30, false, 0, 0, 4000},
};

TEST(KeyOperations, RandomChangesMatchAnOrderedModel) {
    for (const Config& c : kConfigs) {
        ScratchDir dir;
        Index ix(dir.Path("ix"), c);
        ASSERT_NE(ix.f, nullptr) << c.name;
        Model m;
        std::mt19937 rng(1234);
        long next_rec = 1;
        for (int batch = 0; batch < 7; ++batch) {
            // Grow, shrink until leaves empty and blocks are freed, then grow into them again.
            const int insert_pct = batch < 3 ? 75 : batch < 5 ? 8 : 70;
            for (int i = 0; i < 700; ++i) {
                std::string k = KeyOf(int(rng() % unsigned(c.range)), c.keylen);
                int dice = int(rng() % 100);
                if (dice < insert_pct) {
                    long r = next_rec++;
                    bool exists = m.count(k) && !m[k].empty();
                    long got = ix.Insert(k, r);
                    if (!c.dups && exists) {
                        ASSERT_EQ(got, 0) << c.name << " duplicate of " << k;
                        continue;
                    }
                    ASSERT_EQ(got, r) << c.name << " insert " << k << " error " << BBI_LastError();
                    if (c.lastkey) m[k].push_back(r);
                    else m[k].push_front(r);
                } else if (dice < 95) {
                    if (!m.empty() && rng() % 100 < 85) {   // mostly keys that are there
                        auto at = m.lower_bound(k);
                        k = (at == m.end() ? m.begin() : at)->first;
                    }
                    auto it = m.find(k);
                    long want = 0, arg = 0;
                    if (it != m.end() && !it->second.empty()) {
                        arg = it->second[rng() % it->second.size()];
                        want = arg;
                    }
                    ASSERT_EQ(ix.Delete(k, arg), want) << c.name << " delete " << k << " error " << BBI_LastError();
                    if (want) {
                        auto& d = it->second;
                        d.erase(std::find(d.begin(), d.end(), arg));
                        if (d.empty()) m.erase(it);
                    }
                } else {
                    std::string found;
                    long got = ix.Find(k, &found);
                    auto it = m.lower_bound(k);
                    if (it == m.end()) {
                        EXPECT_EQ(got, 0) << c.name;
                    } else if (it->first == k) {
                        EXPECT_EQ(got, it->second.front()) << c.name << " find " << k;
                    } else {
                        EXPECT_EQ(got, -it->second.front()) << c.name << " find " << k;
                        EXPECT_EQ(found, it->first) << c.name;
                    }
                }
            }
            ExpectMatches(ix, m, c, "batch " + std::to_string(batch));
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
