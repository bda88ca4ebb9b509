// The delimited reader's two roads for a field: left in the input buffer
// (the road of a field that lies whole in one read) and copied into the
// column's buffer (a field across two reads, after blanks before an
// optional enclosure, an enclosed one, or every field with the load
// record's copyfields seam on).  The same data file goes through both on a
// real database, its reads cut to a few bytes each so that every field and
// terminator meets a refill in the middle of a record; the rows, the
// console and the status must not tell the roads apart, refused rows and a
// fatal end included.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "loader/mq0main.h"
#include "sa0sing_fixture.h"
#include "services/ssfile.h"

namespace mq0load_fields_test {

// With g_short, reads of the data file (by inode) deliver 1 to 13 bytes
// each, in a fixed sequence, so that refills fall on every offset of the
// fields and terminators in one load.
ino_t g_dataino = 0;
bool g_short = false;
unsigned g_seed = 1;

ssize_t short_read(int fd, void* buf, std::size_t n) {
    struct stat st;
    if (g_short && fstat(fd, &st) == 0 && st.st_ino == g_dataino) {
        g_seed = g_seed * 1103515245u + 12345u;
        std::size_t k = 1 + (g_seed >> 16) % 13;
        if (n > k) {
            n = k;
        }
    }
    return ::read(fd, buf, n);
}

std::string slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct run_result {
    int status = -1;
    std::string out;
};

// Field texts of the columns N INTEGER, A VARCHAR, B VARCHAR(8) and
// H VARBINARY, bad ones among them (a row refused with its message, or a
// fatal end).
const std::vector<std::string> n_texts = {"1", " 7", "8 ", "", "12x", "-5", "2147483648", "  "};
const std::vector<std::string> a_texts = {"abc", "", "  lead", "trail  ", "   ", "x y", std::string(300, 'a'),
                                          "\xe4\xf6\xfc", "semi;colon", std::string(70, 'z') + " " + "end"};
const std::vector<std::string> b_texts = {"12345678", "123456789", "", "b", " 8 "};
const std::vector<std::string> h_texts = {"", "00", "0a0B", "DEADBEEF", "  ff  "};

// A text without blanks and tabs, for fields that WHITESPACE terminates;
// an empty one is none.
std::string unblanked(const std::string& s, const char* none) {
    std::string out;
    for (char c : s) {
        if (c != ' ' && c != '\t') out += c;
    }
    return out.empty() ? none : out;
}

enum data_kind { PLAIN, QUOTED, WHITESPACE };

// rows records of ID,N,A,B,H (terminator sep), the texts taken from the
// tables in turn with different periods so that their neighbours change.
std::string data_text(int rows, const std::string& sep, data_kind kind) {
    std::string out;
    for (int i = 1; i <= rows; i++) {
        std::string n = n_texts[i % n_texts.size()];
        std::string a = a_texts[i % a_texts.size()];
        std::string b = b_texts[(i / 3) % b_texts.size()];
        std::string h = h_texts[(i / 7) % h_texts.size()];
        if (kind == QUOTED && i % 3 == 0) {
            a = " \"" + a + "\"\"x\"";  // blanks, then an enclosed field with a doubled quote
        }
        if (kind == WHITESPACE) {
            n = unblanked(n, "0");
            a = unblanked(a, "empty");
            b = unblanked(b, "nob");
            h = unblanked(h, "00");
        }
        out += std::to_string(i) + sep + n + sep + a + sep + b + sep + h + "\n";
    }
    return out;
}

class mq0load_fields : public sa_fx::db {
protected:
    // No merge inside these small loads, only the one at each load's end.
    std::string extraini() override { return "[General]\nMergeInterval = 1000000\n"; }

    // Loads file data into table with the control file's FIELDS part
    // fields, in a child process on the real record interface, every field
    // copied with copy, reads of the data file cut short with shortreads.
    run_result load(const std::string& table, const std::string& fields, const std::string& data, bool copy,
                    bool shortreads) {
        std::string ctl = table + ".ctl";
        std::ofstream(ctl) << "LOAD INFILE '" << data << "' INTO TABLE " << table << " " << fields
                           << " (ID INTEGER, N INTEGER, A, B, H VARBINARY)\n";
        struct stat st;
        EXPECT_EQ(stat(data.c_str(), &st), 0);
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int fo = open((table + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fo, 1);
            dup2(fo, 2);
            g_dataino = st.st_ino;
            g_short = shortreads;
            ss_file_hooks_t hooks{};
            hooks.read_fn = short_read;
            SsFSetTestHooks(&hooks);
            std::vector<std::string> words = {"tavload", "-b1000", "-xerrors:100000", sa_fx::ADMIN, sa_fx::ADMINPW,
                                              ctl};
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            mq_load_t ld;
            mq_load_init(&ld);
            ld.copyfields = copy;
            _exit(mq_main_run(&ld, static_cast<int>(words.size()), argv.data()));
        }
        run_result r;
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
        r.out = slurp(table + ".out");
        return r;
    }

    void reconnect() {
        su_con_setdialoganswers(sa_fx::ADMIN, sa_fx::ADMINPW);
        con = sa_connect("", sa_fx::ADMIN, sa_fx::ADMINPW);
        su_con_setdialoganswers(nullptr, nullptr);
        ASSERT_NE(con, nullptr);
        sys_ = tb_srv_createsql(cdof(con));
    }

    void disconnect() {
        tb_srv_freesql(cdof(con), sys_);
        sa_disconnect(con);
        con = nullptr;
    }
};

TEST_F(mq0load_fields, a_field_left_in_the_input_buffer_loads_as_the_copied_field_does) {
    // The runs of a case: the copied road with whole reads first, which
    // the others must repeat; then the uncopied road with short reads and
    // (for a file larger than one read) with whole ones.
    struct Run {
        bool copy;
        bool shortreads;
    };
    const std::vector<Run> all = {{true, false}, {false, true}, {false, false}};
    const std::vector<Run> two = {{true, false}, {false, true}};
    struct Case {
        const char* name;
        std::string fields;  // the control file's FIELDS part
        std::string data;
        int rows;  // records in the data, 0: a fatal end is expected
        std::vector<Run> runs;
    };
    const std::vector<Case> cases = {
        // 1,500 records are about 100 KB: a whole 64 KB read ends in the
        // middle of a record.
        {"COMMA", "FIELDS TERMINATED BY ','", data_text(1500, ",", PLAIN), 1500, all},
        {"QUOTE", "FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"'", data_text(300, ",", QUOTED), 300, two},
        {"BLANK", "FIELDS TERMINATED BY WHITESPACE", data_text(300, " \t ", WHITESPACE), 300, two},
        // A record short of fields ends the load in the middle of the file.
        {"SHORT", "FIELDS TERMINATED BY ','", data_text(60, ",", PLAIN) + "61,1,a\n" + data_text(5, ",", PLAIN), 0,
         two},
        // An odd hexadecimal field is fatal too.
        {"ODDHEX", "FIELDS TERMINATED BY ','", data_text(30, ",", PLAIN) + "31,1,a,b,ABC\n", 0, two},
    };
    auto table = [](const Case& c, std::size_t i) { return std::string("T_") + c.name + "_" + std::to_string(i); };
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < c.runs.size(); i++) {
            ASSERT_EQ(sql("CREATE TABLE " + table(c, i) +
                          " (ID INTEGER NOT NULL, N INTEGER, A VARCHAR(1000), B VARCHAR(8), H VARBINARY)"),
                      "");
        }
    }
    disconnect();

    std::vector<std::vector<run_result>> results;
    for (const Case& c : cases) {
        std::string data = std::string(c.name) + ".dat";
        std::ofstream(data, std::ios::binary) << c.data;
        results.emplace_back();
        for (std::size_t i = 0; i < c.runs.size(); i++) {
            results.back().push_back(load(table(c, i), c.fields, data, c.runs[i].copy, c.runs[i].shortreads));
        }
    }

    reconnect();
    for (std::size_t n = 0; n < cases.size(); n++) {
        const Case& c = cases[n];
        std::vector<std::string> plain;
        std::string plain_out;
        for (std::size_t i = 0; i < c.runs.size(); i++) {
            SCOPED_TRACE(table(c, i));
            const run_result& r = results[n][i];
            // The console names the table, and the merge at the end takes
            // as many steps as the earlier loads into the database leave it:
            // compare it without either.
            std::string out = std::regex_replace(r.out, std::regex(table(c, i)), "T");
            out = std::regex_replace(out, std::regex(" *[0-9]+ merge steps"), " n merge steps");
            std::vector<std::string> got = rows(table(c, i).c_str());
            if (i == 0) {
                plain = got;
                plain_out = out;
                if (c.rows > 0) {
                    EXPECT_EQ(r.status, 0) << r.out;
                    // Rows of every kind loaded, the refused ones not.
                    EXPECT_GT(got.size(), static_cast<std::size_t>(c.rows) / 3);
                    EXPECT_LT(got.size(), static_cast<std::size_t>(c.rows));
                    EXPECT_NE(r.out.find("Load completed, "), std::string::npos) << r.out;
                } else {
                    EXPECT_EQ(r.status, 3) << r.out;
                }
                continue;
            }
            EXPECT_EQ(r.status, results[n][0].status) << r.out;
            EXPECT_EQ(out, plain_out);
            EXPECT_EQ(got, plain);
        }
    }
    // The texts as stored (the copied road, whole reads).
    std::vector<std::string> comma = rows("T_COMMA_0");
    ASSERT_GT(comma.size(), 10u);
    bool lead = false, inner = false, longest = false;
    for (const std::string& row : comma) {
        lead = lead || row.find("|lead|") != std::string::npos;
        inner = inner || row.find("|x y|") != std::string::npos;
        longest = longest || row.find("|" + std::string(300, 'a') + "|") != std::string::npos;
    }
    EXPECT_TRUE(lead && inner && longest) << comma[0] << "\n" << comma[1];
    EXPECT_NE(results[3][0].out.find("File format error, line 61"), std::string::npos) << results[3][0].out;
    EXPECT_NE(results[4][0].out.find("Invalid binary field length, line 31"), std::string::npos) << results[4][0].out;
}

}  // namespace mq0load_fields_test
