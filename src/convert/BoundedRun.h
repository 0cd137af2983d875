#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace kelvane::convert {

// Holds kelvane-convert, while it reads an Access file, to the limits that Kelvane gives the
// converter it runs itself (ConverterLimitsFor the file's size: address space and time), so
// that a damaged file read by hand cannot take the machine's memory or run for ever. The
// reader's warnings on standard error are counted instead of repeated: each kind is shown once,
// with how often it came, before the program's next message of its own ("kelvane-convert: ")
// and at the end. SIGINT, SIGTERM and SIGHUP, and the end of the time, remove the new file
// being written (RemovePartialFile) before they end the program.
class BoundedRun {
public:
    // `source` names the file in the message of the time limit.
    BoundedRun(const std::string& source, std::uintmax_t fileBytes);
    // Shows the warnings not shown yet and gives standard error back.
    ~BoundedRun();
    BoundedRun(const BoundedRun&) = delete;
    BoundedRun& operator=(const BoundedRun&) = delete;

private:
    int realError_ = -1;  // standard error as it was
    int readEnd_ = -1;    // of the pipe that is standard error meanwhile
    int signals_ = -1;    // signalfd of the ending signals, held back in every thread
    std::thread watch_;
};

}  // namespace kelvane::convert
