// A QEMU's floppy drive, found, changed and checked over QMP (qmp.h).
#pragma once

#include "machine/qmp.h"

#include <string>
#include <vector>

namespace vm::qemu {

// One drive of a query-block answer.
struct Block
{
    std::string device; // the block device's name; empty for a drive of -device only
    std::string qdev; // the guest device's id or path
    bool removable = false;
    bool inserted = false;
    std::string file; // what it holds
    bool readOnly = false;
    std::string format; // "raw"
};

// The drives a query-block answer lists; none for an answer that is not such a list.
std::vector<Block> blocks(const qmp::Json &reply);

} // namespace vm::qemu
