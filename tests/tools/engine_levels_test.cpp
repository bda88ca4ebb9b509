// engine/README.md's level rule held against the engine's includes.
//
// The digit after "dbe" in a file's name is its module's level, and a file
// includes engine headers of its own level or a higher digit only, except
// the lower-level headers the README's "Levels" table lists for a module
// ("| module | may also include |").
//
// A file belongs to the module whose header name is the longest prefix of
// the file's name (dbe0dbdg.cpp to dbe0db, dbe4tuplk.cpp to dbe4tupl, a new
// dbe6btref.cpp to dbe6btre); a module's private header (dbe4tuplint.h) is
// part of it.  A file with no such header is a module of its own, at the
// level its digit gives.  The engine folder's file list and the README's
// table are read on each run, so new files need no change here.
//
// The check prints one line per offending #include; a table entry no
// include uses is only a note, since a merge may drop an include before the
// table.  Small crafted trees show that each kind of break is caught.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace engine_levels_test {

namespace {

namespace fs = std::filesystem;

const std::regex INCLUDE_RE(R"re(^\s*#\s*include\s*"engine/([^"/]+)\.h")re");
const std::regex NAME_RE(R"re(^dbe(\d)[a-z0-9_]*$)re");
const std::regex ROW_RE(R"re(^\|\s*(dbe\d[a-z0-9_]*)\s*\|\s*([^|]*)\|\s*$)re");
const char* const PRIVATE_SUFFIXES[] = {"int", "priv"};

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    std::size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    std::size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// A file's lines; "\n", "\r\n" and a lone "\r" each end one, so that line
// numbers agree with what an editor shows.
std::vector<std::string> read_lines(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::string cur;
    for (std::size_t i = 0; i < all.size(); i++) {
        char c = all[i];
        if (c == '\n' || c == '\r') {
            lines.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < all.size() && all[i + 1] == '\n') i++;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

// The module's level, or -1 when its name carries no digit after "dbe".
int level_of(const std::string& mod) {
    if (mod.size() < 4 || mod[3] < '0' || mod[3] > '9') return -1;
    return mod[3] - '0';
}

std::string module_of(const std::string& stem, const std::set<std::string>& headers) {
    const std::string* best = nullptr;
    for (const std::string& h : headers)
        if (stem.compare(0, h.size(), h) == 0 && h.size() <= stem.size() &&
            (best == nullptr || h.size() > best->size()))
            best = &h;
    if (best == nullptr) return stem;
    for (const char* suffix : PRIVATE_SUFFIXES) {
        std::string sfx(suffix);
        if (ends_with(*best, sfx)) {
            std::string base = best->substr(0, best->size() - sfx.size());
            if (headers.count(base)) return base;
        }
    }
    return *best;
}

// The README's table of lower-level includes, module -> modules.
std::map<std::string, std::set<std::string>> read_exceptions(const fs::path& readme) {
    std::map<std::string, std::set<std::string>> allowed;
    bool in_section = false;
    for (const std::string& line : read_lines(readme)) {
        if (line.rfind("## ", 0) == 0) {
            in_section = trim(line) == "## Levels";
            continue;
        }
        if (!in_section) continue;
        std::smatch m;
        std::string row = trim(line);
        if (!std::regex_search(row, m, ROW_RE)) continue;
        std::set<std::string>& targets = allowed[m[1].str()];
        targets.clear();
        std::stringstream list(m[2].str());
        std::string t;
        while (std::getline(list, t, ','))
            if (!trim(t).empty()) targets.insert(trim(t));
    }
    return allowed;
}

// Checks the tree at root; prints what it finds to out and returns 1 when
// any include breaks the rule (or the table is missing), 0 otherwise.
int check_engine_levels(const fs::path& root, std::ostream& out) {
    fs::path engine = root / "engine";
    auto allowed = read_exceptions(engine / "README.md");
    if (allowed.empty()) {
        out << "engine/README.md: no '## Levels' table of allowed includes found\n";
        return 1;
    }
    std::vector<std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(engine)) {
        std::string name = e.path().filename().string();
        if (ends_with(name, ".h") || ends_with(name, ".cpp")) files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    std::set<std::string> headers;
    for (const std::string& f : files)
        if (ends_with(f, ".h")) headers.insert(f.substr(0, f.size() - 2));

    int bad = 0;
    std::set<std::pair<std::string, std::string>> used;
    for (const std::string& name : files) {
        std::string stem = name.substr(0, name.rfind('.'));
        std::string mod = module_of(stem, headers);
        int level = level_of(mod);
        if (!std::regex_search(stem, NAME_RE) || level < 0) {
            out << "engine/" << name << ": the name gives no level (dbe<digit>...)\n";
            bad++;
            continue;
        }
        std::vector<std::string> lines = read_lines(engine / name);
        for (std::size_t i = 0; i < lines.size(); i++) {
            std::smatch m;
            if (lines[i].find("include") == std::string::npos) continue;  // the regex is the slow part
            if (!std::regex_search(lines[i], m, INCLUDE_RE) || !headers.count(m[1].str())) continue;
            std::string inc = m[1].str();
            std::string target = module_of(inc, headers);
            int tlevel = level_of(target);
            // A header whose name gives no level is reported on its own.
            if (target == mod || tlevel < 0 || tlevel >= level) continue;
            auto a = allowed.find(mod);
            if (a != allowed.end() && a->second.count(target)) {
                used.insert({mod, target});
                continue;
            }
            out << "engine/" << name << ":" << (i + 1) << ": level " << level << " (" << mod
                << ") includes level " << tlevel << " header '" << inc
                << ".h', which engine/README.md's Levels table does not allow\n";
            bad++;
        }
    }
    for (const auto& [mod, targets] : allowed)
        for (const std::string& t : targets)
            if (!used.count({mod, t}))
                out << "note: engine/README.md allows " << mod << " -> " << t
                    << ", which no include uses now\n";
    if (bad) {
        out << bad << " include(s) break the engine's level rule\n";
        return 1;
    }
    return 0;
}

TEST(EngineLevels, SourceTreeKeepsTheRule) {
    std::ostringstream out;
    int rc = check_engine_levels(TAV_SOURCE_DIR, out);
    std::cout << out.str();
    EXPECT_EQ(0, rc) << out.str();
}

// A crafted engine folder: files by name and text, and the README.
class EngineLevelsTree : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("tav_levels_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "engine");
    }
    void TearDown() override { fs::remove_all(root_); }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(root_ / "engine" / name, std::ios::binary) << text;
    }
    int run(std::string& out) {
        std::ostringstream o;
        int rc = check_engine_levels(root_, o);
        out = o.str();
        return rc;
    }
    fs::path root_;
};

const char* const README =
    "# Engine\n\n## Levels\n\n| module | may also include |\n|---|---|\n"
    "| dbe4tupl | dbe0db, dbe0trx |\n\n## Other\n\n| dbe5x | dbe0db |\n";

struct tree_case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    int rc;
    std::vector<std::string> expect;  // lines the output must hold
    std::vector<std::string> absent;  // lines it must not
};

TEST_F(EngineLevelsTree, Cases) {
    const std::string inc_db = "#include \"engine/dbe0db.h\"\n";
    const std::string inc_trx = "#include \"engine/dbe0trx.h\"\n";
    const std::string base_files[] = {"dbe0db.h", "dbe0trx.h", "dbe4tupl.h", "dbe6btre.h"};
    std::vector<tree_case> cases = {
        {"upward and same-level includes pass",
         {{"dbe0db.cpp", "#include \"engine/dbe0db.h\"\n#include \"engine/dbe4tupl.h\"\n"},
          {"dbe0trx.cpp", inc_db}},
         0,
         {"note: engine/README.md allows dbe4tupl -> dbe0db, which no include uses now",
          "note: engine/README.md allows dbe4tupl -> dbe0trx, which no include uses now"},
         {}},
        {"an unlisted lower include names file, line and header",
         {{"dbe6btre.cpp", "// tree\n\n  #  include \"engine/dbe4tupl.h\"\n"}},
         1,
         {"engine/dbe6btre.cpp:3: level 6 (dbe6btre) includes level 4 header 'dbe4tupl.h', "
          "which engine/README.md's Levels table does not allow",
          "1 include(s) break the engine's level rule"},
         {}},
        {"a listed lower include passes and uses the entry",
         {{"dbe4tuplk.cpp", inc_db}},
         0,
         {"note: engine/README.md allows dbe4tupl -> dbe0trx, which no include uses now"},
         {"note: engine/README.md allows dbe4tupl -> dbe0db, which no include uses now"}},
        {"a private header is part of its module",
         {{"dbe4tuplint.h", inc_db + inc_trx}, {"dbe0dbint.h", ""}, {"dbe6btre.cpp", "#include \"engine/dbe0dbint.h\"\n"}},
         1,
         {"engine/dbe6btre.cpp:1: level 6 (dbe6btre) includes level 0 header 'dbe0dbint.h', "
          "which engine/README.md's Levels table does not allow"},
         {"engine/dbe4tuplint.h:1"}},
        {"the longest header prefix gives the module",
         {{"dbe6btref.cpp", inc_db}, {"dbe6btrefx.h", ""}},
         1,
         {"engine/dbe6btref.cpp:1: level 6 (dbe6btre) includes level 0 header 'dbe0db.h', "
          "which engine/README.md's Levels table does not allow"},
         {}},
        {"a file with no header is a module at its own digit",
         {{"dbe3newone.cpp", "\r\n#include \"engine/dbe0trx.h\"\r\n#include \"engine/dbe6btre.h\"\r\n"}},
         1,
         {"engine/dbe3newone.cpp:2: level 3 (dbe3newone) includes level 0 header 'dbe0trx.h', "
          "which engine/README.md's Levels table does not allow"},
         {}},
        {"a table entry outside the Levels section does not count",
         {{"dbe5x.cpp", inc_db}},
         1,
         {"engine/dbe5x.cpp:1: level 5 (dbe5x) includes level 0 header 'dbe0db.h', "
          "which engine/README.md's Levels table does not allow"},
         {"note: engine/README.md allows dbe5x -> dbe0db, which no include uses now"}},
        {"includes of other folders and of unknown headers are ignored",
         {{"dbe6btre.cpp", "#include \"services/ssc.h\"\n#include \"engine/dbe0gone.h\"\n#include <engine/dbe0db.h>\n"}},
         0,
         {},
         {"include(s) break"}},
        {"a name without a level fails",
         {{"helper.cpp", ""}},
         1,
         {"engine/helper.cpp: the name gives no level (dbe<digit>...)",
          "1 include(s) break the engine's level rule"},
         {}},
    };
    for (const tree_case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "engine");
        fs::create_directories(root_ / "engine");
        write("README.md", README);
        for (const std::string& h : base_files) write(h, "");
        for (const auto& [name, text] : c.files) write(name, text);
        std::string out;
        EXPECT_EQ(c.rc, run(out)) << out;
        for (const std::string& line : c.expect)
            EXPECT_NE(std::string::npos, ("\n" + out).find("\n" + line + "\n")) << line << "\n--\n" << out;
        for (const std::string& s : c.absent) EXPECT_EQ(std::string::npos, out.find(s)) << s << "\n--\n" << out;
    }
}

// The whole report of a tree with every kind of break: sorted by file, one
// line per include, the count last.
TEST_F(EngineLevelsTree, WholeReport) {
    write("README.md", README);
    for (const char* h : {"dbe0db.h", "dbe0trx.h", "dbe4tupl.h", "dbe6btre.h", "dbe0dbint.h", "dbe6btrefx.h"})
        write(h, "");
    write("dbe4tuplint.h", "#include \"engine/dbe0db.h\"\n#include \"engine/dbe0trx.h\"\n");
    write("dbe6btre.cpp", "#include \"engine/dbe0dbint.h\"\n");
    write("dbe6btref.cpp", "#include \"engine/dbe0db.h\"\n");
    write("dbe3newone.cpp", "\r\n#include \"engine/dbe0trx.h\"\r\n#include \"engine/dbe6btre.h\"\r\n");
    write("dbe5x.cpp", "#include \"engine/dbe0db.h\"\n");
    write("helper.cpp", "");
    write("dbe6zz.cpp", "// t\n\n  #  include \"engine/dbe4tupl.h\"\n#include \"engine/dbe0gone.h\"\n");
    std::string out;
    EXPECT_EQ(1, run(out));
    const char* tail = ", which engine/README.md's Levels table does not allow\n";
    EXPECT_EQ(std::string("engine/dbe3newone.cpp:2: level 3 (dbe3newone) includes level 0 header 'dbe0trx.h'") +
                  tail +
                  "engine/dbe5x.cpp:1: level 5 (dbe5x) includes level 0 header 'dbe0db.h'" + tail +
                  "engine/dbe6btre.cpp:1: level 6 (dbe6btre) includes level 0 header 'dbe0dbint.h'" + tail +
                  "engine/dbe6btref.cpp:1: level 6 (dbe6btre) includes level 0 header 'dbe0db.h'" + tail +
                  "engine/dbe6zz.cpp:3: level 6 (dbe6zz) includes level 4 header 'dbe4tupl.h'" + tail +
                  "engine/helper.cpp: the name gives no level (dbe<digit>...)\n"
                  "6 include(s) break the engine's level rule\n",
              out);
}

TEST_F(EngineLevelsTree, MissingTableFails) {
    for (const char* readme : {"# Engine\n\nNo levels here.\n", "## Levels\n\nno table\n", ""}) {
        SCOPED_TRACE(readme);
        write("README.md", readme);
        write("dbe0db.h", "");
        std::string out;
        EXPECT_EQ(1, run(out));
        EXPECT_EQ("engine/README.md: no '## Levels' table of allowed includes found\n", out);
    }
}

}  // namespace

}  // namespace engine_levels_test
