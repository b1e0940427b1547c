#pragma once

// What is written to a descriptor, for every suite: descriptor N taken over while the capture
// lives (the children started meanwhile write there too), or a descriptor of the capture's own
// handed to the code under test. Needs nothing of GoogleTest, so the fuzz targets use it too.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace support {

// Everything readable from `fd` from its current offset on.
inline std::string read_all(int fd) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        content.append(buffer, static_cast<size_t>(got));
    }
    return content;
}

// Every piece in order, as one text.
inline std::string joined(const std::vector<std::string> &pieces) {
    std::string all;
    for (const std::string &piece : pieces)
        all += piece;
    return all;
}

class Capture {
  public:
    // How the bytes are kept: as one text in a memory file, or each write() as one packet of a
    // SOCK_SEQPACKET socket, so a test sees how many writes carried them (an empty write too).
    // A packet socket holds about 200 KB: a routine writing more than that before writes() or
    // drain() is called waits forever.
    enum Keep { text, each_write };

    // Takes descriptor `fd` over until take() or the end of the object. Stdio's buffers are
    // flushed first, so nothing written before lands in the capture. Nothing may assert while
    // standard output is taken: GoogleTest would write its report into the capture.
    explicit Capture(int fd, Keep keep = text) : fd_(fd), keep_(keep) {
        std::fflush(nullptr);
        open_sink();
        // Above the low numbers, which the code under test is expected to get.
        saved_ = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        if (saved_ < 0 || dup2(keep_ == text ? sink_ : writer_, fd) < 0) {
            const int error = errno;
            close_all();
            fail(error, "cannot capture descriptor " + std::to_string(fd));
        }
    }
    // A descriptor of the capture's own, fd(), for code that is handed one to write to.
    explicit Capture(Keep keep = text) : keep_(keep) {
        open_sink();
        fd_ = keep_ == text ? sink_ : writer_;
    }
    ~Capture() { take(); }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    // The descriptor written to: the one taken over, or the capture's own.
    int fd() const { return fd_; }

    // What was written since the start or the previous drain(), the capture going on.
    std::string drain() {
        if (keep_ == each_write) return joined(writes());
        if (sink_ < 0) return "";
        std::string content = read_sink();
        if (ftruncate(sink_, 0) != 0) {
            const int error = errno;
            fail(error, "ftruncate of the capture");
        }
        lseek(sink_, 0, SEEK_SET);
        return content;
    }
    // The same, one string per write() (each_write only).
    std::vector<std::string> writes() {
        if (keep_ != each_write) fail(EINVAL, "writes() of a capture kept as text");
        std::vector<std::string> got;
        if (reader_ < 0) return got;
        for (;;) {
            // The packet's size first, so none is cut short.
            const ssize_t size = recv(reader_, nullptr, 0, MSG_PEEK | MSG_TRUNC);
            if (size < 0) break;
            std::string packet(static_cast<size_t>(size), '\0');
            if (recv(reader_, packet.data(), packet.size(), 0) != size) break;
            got.push_back(std::move(packet));
        }
        return got;
    }

    // Ends the capture: the descriptor taken over is given back (the capture's own is closed) and
    // what was written since the start or the previous drain() is returned. Later calls return
    // the same text.
    std::string take() {
        if (done_) return taken_;
        done_ = true;
        if (saved_ >= 0) {
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
        taken_ = drain();
        close_all();
        return taken_;
    }

  private:
    void open_sink() {
        int ends[2];
        if (keep_ == text) {
            sink_ = memfd_create("capture", MFD_CLOEXEC);
            if (sink_ < 0) {
                const int error = errno;
                fail(error, "memfd_create");
            }
            return;
        }
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
            const int error = errno;
            fail(error, "socketpair");
        }
        writer_ = ends[0];
        reader_ = ends[1];
        // Reading stops once every packet written so far is taken.
        fcntl(reader_, F_SETFL, O_NONBLOCK);
    }

    std::string read_sink() const {
        lseek(sink_, 0, SEEK_SET);
        return read_all(sink_);
    }

    void close_all() {
        for (int *fd : {&sink_, &writer_, &reader_, &saved_}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

    // A test cannot go on without its fixture: the run stops here, saying why. The callers read
    // errno first: building `what` may allocate, which can change it.
    [[noreturn]] static void fail(int error, const std::string &what) {
        std::fprintf(stderr, "test fixture: %s: %s\n", what.c_str(), std::strerror(error));
        std::abort();
    }

    int fd_ = -1;
    Keep keep_;
    int sink_ = -1;    // text: the memory file
    int writer_ = -1;  // each_write: the socket's two ends
    int reader_ = -1;
    int saved_ = -1;  // the descriptor taken over, to give it back
    bool done_ = false;
    std::string taken_;
};

}  // namespace support
