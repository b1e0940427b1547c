#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "builtins/builtins.h"
#include "completion/completion.h"
#include "env/env.h"

namespace {

// The names the dispatcher runs inside the shell.

// A growing string table that releases everything it holds unless it was handed out.
class NameTable {
  public:
    NameTable() = default;
    NameTable(const NameTable &) = delete;
    NameTable &operator=(const NameTable &) = delete;
    ~NameTable() {
        for (size_t at = 0; at < count_; ++at)
            std::free(names_[at]);
        std::free(names_);
    }

    // Takes a copy of `lead`, then the `len` bytes at `name`, then `tail`; false when memory
    // runs out.
    [[nodiscard]] bool add(const char *lead, const char *name, size_t len, const char *tail) {
        if (count_ + 1 >= capacity_) {
            const size_t capacity = capacity_ ? capacity_ * 2 : 64;
            char **grown = static_cast<char **>(std::realloc(names_, capacity * sizeof(char *)));
            if (!grown) return false;
            names_ = grown;
            capacity_ = capacity;
        }
        const size_t lead_len = std::strlen(lead);
        const size_t tail_len = std::strlen(tail);
        char *copy = static_cast<char *>(std::malloc(lead_len + len + tail_len + 1));
        if (!copy) return false;
        std::memcpy(copy, lead, lead_len);
        std::memcpy(copy + lead_len, name, len);
        std::memcpy(copy + lead_len + len, tail, tail_len + 1);
        names_[count_++] = copy;
        return true;
    }

    // Sorts the names and drops repeated ones.
    void sort_unique() {
        std::sort(names_, names_ + count_,
                  [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
        size_t kept = 0;
        for (size_t at = 0; at < count_; ++at) {
            if (kept > 0 && std::strcmp(names_[kept - 1], names_[at]) == 0)
                std::free(names_[at]);
            else
                names_[kept++] = names_[at];
        }
        count_ = kept;
    }

    // The table closed by its null entry, now the caller's; null when memory runs out.
    char **release() {
        if (!names_ && !grow_for_empty()) return nullptr;
        names_[count_] = nullptr;
        char **table = names_;
        names_ = nullptr;
        count_ = 0;
        capacity_ = 0;
        return table;
    }

  private:
    bool grow_for_empty() {
        names_ = static_cast<char **>(std::malloc(sizeof(char *)));
        capacity_ = names_ ? 1 : 0;
        return names_ != nullptr;
    }

    char **names_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

struct CloseDir {
    void operator()(DIR *dir) const { closedir(dir); }
};

bool starts_with(const char *name, const char *prefix, size_t prefix_len) {
    return std::strncmp(name, prefix, prefix_len) == 0;
}

// A name that stays one plain word: no space, quote, operator or '$' the line would read.
bool plain_word(const char *name) {
    return !std::strpbrk(name, " '\"|<>$");
}

// What one directory contributes: entries starting with `prefix`, each written after `lead`;
// directories too (with a '/' added) when `directories` is set.
struct Search {
    const char *prefix;
    size_t prefix_len;
    const char *lead;
    bool directories;
};

// The shell's lookup takes what `access` lets it execute; a directory passes that test but is no
// program. 1 program, 2 directory, 0 neither.
int entry_type(int dir_fd, const dirent *entry) {
    bool directory = entry->d_type == DT_DIR;
    if (entry->d_type != DT_REG && entry->d_type != DT_DIR) {
        struct stat info;
        if (fstatat(dir_fd, entry->d_name, &info, 0) != 0) return 0;
        directory = S_ISDIR(info.st_mode);
    }
    if (directory) return 2;
    return faccessat(dir_fd, entry->d_name, X_OK, 0) == 0 ? 1 : 0;
}

// Adds what the directory `path` offers to `search`; a path that is no readable directory adds
// nothing. False when memory runs out.
bool add_entries(NameTable &names, const char *path, const Search &search) {
    std::unique_ptr<DIR, CloseDir> dir{opendir(path)};
    if (!dir) return true;
    const int dir_fd = dirfd(dir.get());
    while (const dirent *entry = readdir(dir.get())) {
        const char *name = entry->d_name;
        // Only the names Tab can use cost a system call: the prefix is tested first.
        if (name[0] == '.' || !starts_with(name, search.prefix, search.prefix_len) ||
            !plain_word(name))
            continue;
        const int type = entry_type(dir_fd, entry);
        if (type == 0 || (type == 2 && !search.directories)) continue;
        if (!names.add(search.lead, name, std::strlen(name), type == 2 ? "/" : "")) return false;
    }
    return true;
}

// Calls add_entries for each PATH directory of the store, in order, joined with `below` (a
// relative directory ending in '/', or ""). Empty entries are skipped, as the lookup skips
// them: they do not stand for the working directory. False when memory runs out.
bool search_path(NameTable &names, t_list **env, const char *below, const Search &search) {
    const size_t below_len = std::strlen(below);
    const char *paths = get_value_by_key("PATH", env);
    for (const char *entry = paths; entry && *entry;) {
        const char *colon = std::strchr(entry, ':');
        const size_t len = colon ? static_cast<size_t>(colon - entry) : std::strlen(entry);
        if (len > 0) {
            std::unique_ptr<char, decltype(&std::free)> dir{
                static_cast<char *>(std::malloc(len + 1 + below_len + 1)), &std::free};
            if (!dir) return false;
            std::memcpy(dir.get(), entry, len);
            dir.get()[len] = '/';
            std::memcpy(dir.get() + len + 1, below, below_len + 1);
            if (!add_entries(names, dir.get(), search)) return false;
        }
        entry += colon ? len + 1 : len;
    }
    return true;
}

// A name `$` can reach wherever it stands: not empty, not one of the one-character references
// `$$` and `$?`, and without a byte that would end the name or the word.
bool reachable_name(const char *key) {
    return key[0] && key[0] != '?' && plain_word(key);
}

}  // namespace

char **tq_complete_commands(t_list **env, const char *prefix) {
    const size_t prefix_len = std::strlen(prefix);
    NameTable names;
    for (size_t at = 0; at < kBuiltinCount; ++at) {
        const char *name = kBuiltins[at].name;
        if (starts_with(name, prefix, prefix_len) && !names.add("", name, std::strlen(name), ""))
            return nullptr;
    }
    if (!search_path(names, env, "", Search{prefix, prefix_len, "", false})) return nullptr;
    names.sort_unique();
    return names.release();
}

char **tq_complete_below_path(t_list **env, const char *word) {
    const char *slash = std::strrchr(word, '/');
    if (!slash) return tq_complete_commands(env, word);
    const size_t below_len = static_cast<size_t>(slash - word) + 1;
    std::unique_ptr<char, decltype(&std::free)> below{
        static_cast<char *>(std::malloc(below_len + 1)), &std::free};
    if (!below) return nullptr;
    std::memcpy(below.get(), word, below_len);
    below.get()[below_len] = '\0';
    NameTable names;
    const Search search{slash + 1, std::strlen(slash + 1), below.get(), true};
    if (!search_path(names, env, below.get(), search)) return nullptr;
    names.sort_unique();
    return names.release();
}

char **tq_complete_variables(t_list **env, const char *prefix) {
    const size_t prefix_len = std::strlen(prefix);
    NameTable names;
    for (t_list *node = *env; node->next; node = node->next) {
        const t_env *var = static_cast<const t_env *>(node->content);
        if (!reachable_name(var->key) || !starts_with(var->key, prefix, prefix_len)) continue;
        if (!names.add("", var->key, std::strlen(var->key), "")) return nullptr;
    }
    return names.release();
}
