#pragma once

// The shell's state for a test, made and released as the shell makes and releases its own
// (tq_data_init, tq_data_release): the slot at 0 and its text "0", an empty command list, and a
// store imported from the given KEY=VALUE strings.

#include <string>
#include <vector>

#include "data/data.h"

namespace support {

class ShellData {
  public:
    explicit ShellData(std::vector<std::string> environment = {}) {
        std::vector<char *> strings;
        for (std::string &entry : environment)
            strings.push_back(entry.data());
        strings.push_back(nullptr);
        made_ = tq_data_init(&data_, strings.data()) == 0;
    }
    ~ShellData() { tq_data_release(&data_); }
    ShellData(const ShellData &) = delete;
    ShellData &operator=(const ShellData &) = delete;

    // False when the state could not be made (memory ran out).
    bool made() const { return made_; }
    t_data *get() { return &data_; }
    // Releases the state now, for a test that counts what is left once it is gone; the record
    // stays, empty.
    void release() { tq_data_release(&data_); }

  private:
    t_data data_{};
    bool made_ = false;
};

}  // namespace support
