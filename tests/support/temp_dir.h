#pragma once

// The scratch directory of a test or of one run of the shell, for every suite: made fresh, known
// by its real path, removed with everything in it. Needs nothing of GoogleTest, so the fuzz
// targets and the guard can use it too.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace support {

class TempDir {
  public:
    // Whether the process works in the directory while the object lives.
    enum Cwd { stay, enter };

    // A fresh directory `<prefix>-XXXXXX` under $TMPDIR, or /tmp when it is unset. With `enter`
    // it becomes the working directory, and the one before comes back at the end. Stops the
    // run, saying why, when the directory cannot be made or entered: no test runs without it.
    explicit TempDir(const char *prefix = "tarvoline-test", Cwd cwd = stay) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            const int error = errno;
            fail(error, "mkdtemp " + pattern);
        }
        char real[PATH_MAX];
        if (!realpath(pattern.c_str(), real)) {
            const int error = errno;
            rmdir(pattern.c_str());
            fail(error, "realpath " + pattern);
        }
        path_ = real;
        if (cwd == stay) return;
        char old[PATH_MAX];
        if (!getcwd(old, sizeof old) || chdir(path_.c_str()) != 0) {
            const int error = errno;
            rmdir(path_.c_str());
            fail(error, "cannot work in " + path_);
        }
        old_cwd_ = old;
    }
    explicit TempDir(Cwd cwd) : TempDir("tarvoline-test", cwd) {}

    ~TempDir() {
        // The rest of the tests of this process would run in a removed directory.
        if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0) {
            std::fprintf(stderr, "cannot go back to %s: %s\n", old_cwd_.c_str(),
                         std::strerror(errno));
            std::abort();
        }
        namespace fs = std::filesystem;
        std::error_code ec;
        // Tests leave directories without permissions behind; removal must be able to enter them.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(
                 path_, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code kind;
            if (it->is_directory(kind) && !it->is_symlink(kind))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, kind);
        }
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // Absolute and symlink-free: what getcwd reports inside it.
    const std::string &path() const { return path_; }
    // The path of `name`, relative to the directory.
    std::string file(const std::string &name) const { return path_ + "/" + name; }

    // `name` made or emptied, holding `content`, with exactly `mode` (the umask does not apply).
    // Stops the run, saying why, when it cannot be written.
    void write(const std::string &name, const std::string &content, int mode = 0644) const {
        const std::string target = file(name);
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            fail(error, "open " + target);
        }
        for (size_t done = 0; done < content.size();) {
            const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                const int error = put < 0 ? errno : EIO;
                close(fd);
                fail(error, "write " + target);
            }
            done += static_cast<size_t>(put);
        }
        fchmod(fd, static_cast<mode_t>(mode));
        close(fd);
    }
    // The directory `name` and every missing one above it.
    void make_dirs(const std::string &name) const {
        std::filesystem::create_directories(file(name));
    }

    // Whole content of `name`; empty when it cannot be read (see exists()).
    std::string read(const std::string &name) const {
        std::string content;
        const int fd = open(file(name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return content;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            content.append(buffer, static_cast<size_t>(got));
        }
        close(fd);
        return content;
    }
    // `name` is there, a dangling link included.
    bool exists(const std::string &name) const {
        struct stat st;
        return lstat(file(name).c_str(), &st) == 0;
    }
    // The permission bits of `name`, -1 when it is not there.
    int mode(const std::string &name) const {
        struct stat st;
        return stat(file(name).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }

  private:
    // A test cannot go on without its fixture: the run stops here, saying why. The callers read
    // errno first: building `what` may allocate, which can change it.
    [[noreturn]] static void fail(int error, const std::string &what) {
        std::fprintf(stderr, "test fixture: %s: %s\n", what.c_str(), std::strerror(error));
        std::abort();
    }

    std::string path_;
    std::string old_cwd_;  // empty unless the directory was entered
};

}  // namespace support
