// The module's end of the line: a pseudo-terminal whose slave side is the
// "serial device" the tool opens. The slave starts with line settings that are
// wrong in every field the module checks (see line_settings.h), so the tool's
// own settings are what the module finds; nothing is echoed. The module keeps its own slave descriptor open
// for its whole life, so the master never sees a hang-up (EIO) when the tool
// closes its side, and the device stays put between the tool's runs. The module
// never reads from its slave descriptor; it only uses it to look at and discard
// what waits for the tool.
//
// One thread at a time. Open fails with a message in *error; everything else
// reports failure through its return value.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

namespace drovik::sim {

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Open(std::string* error);
    // Makes `path` a symbolic link to the slave (an existing symlink there is
    // replaced; any other file is left alone and refused).
    bool MakeLink(const std::string& path, std::string* error);
    // Closes master and slave (the device disappears) and removes the link.
    void Close();

    bool is_open() const { return master_fd_ >= 0; }
    int master_fd() const { return master_fd_; }  // non-blocking
    const std::string& slave_path() const { return slave_path_; }
    // Bytes written by the module that the tool has not read yet.
    size_t PendingForTool() const;
    // The line settings the slave has now (the tool's, once it has set them);
    // false when they cannot be read.
    bool LineSettings(termios* t) const;
    void DiscardPendingForTool();

private:
    int master_fd_ = -1;
    int slave_fd_ = -1;
    std::string slave_path_;
    std::string link_path_;
};

}  // namespace drovik::sim
