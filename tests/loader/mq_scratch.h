// Scratch folders of the loader tests.  Each is made fresh (under TMPDIR,
// else /tmp) and removed with everything in it by the process that made it:
// by the object's destructor, or when that process exits.  A death-test
// child ends through exit() and never reaches the test's own clean-up, so
// the folders it makes are removed by its exit; a folder made by the parent
// before a fork is left to the parent.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace mq_test {

namespace detail {

struct scratch_entry {
    std::string path;
    pid_t       owner;
};

inline void remove_tree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// The folders this process made and has not removed yet.
inline std::vector<scratch_entry>& registry() {
    static std::vector<scratch_entry>* list = [] {
        auto* l = new std::vector<scratch_entry>;
        std::atexit([] {
            for (const scratch_entry& e : registry()) {
                if (e.owner == getpid()) {
                    remove_tree(e.path);
                }
            }
            registry().clear();
        });
        return l;
    }();
    return *list;
}

inline std::string make(const std::string& parent) {
    std::string base = parent;
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp";
    }
    std::string tmpl = base + "/tav_loader.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        return std::string();
    }
    registry().push_back(scratch_entry{tmpl, getpid()});
    return tmpl;
}

inline void forget(const std::string& path) {
    std::vector<scratch_entry>& r = registry();
    for (auto it = r.begin(); it != r.end(); ++it) {
        if (it->path == path && it->owner == getpid()) {
            r.erase(it);
            return;
        }
    }
}

}  // namespace detail

// A fresh scratch folder, removed by the destructor in the process that
// made it (and at that process's exit, should it end first).
class scratch_dir {
public:
    explicit scratch_dir(const std::string& parent = std::string())
        : path_(detail::make(parent)), owner_(getpid()) {}
    ~scratch_dir() {
        if (!path_.empty() && owner_ == getpid()) {
            detail::remove_tree(path_);
            detail::forget(path_);
        }
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
    pid_t       owner_;
};

// Moves the calling process (a death-test child) into a fresh scratch folder
// of its own, under parent when one is given; the folder and what the
// process wrote into it are removed when the process exits.  False when the
// folder could not be made or entered.
inline bool enter_own_scratch(const std::string& parent = std::string()) {
    std::string path = detail::make(parent);
    return !path.empty() && chdir(path.c_str()) == 0;
}

}  // namespace mq_test
