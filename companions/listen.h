// What a machine tells while it works (machine/machine.h, Machine::setTell) goes out as the
// program's own lines: progress and warnings on standard error, results on standard output.
#pragma once

#include "companions/report.h"
#include "machine/machine.h"

namespace companion {

inline void listen(vm::Machine &machine, const Voice &voice)
{
    machine.setTell([&voice](vm::Machine::Told kind, const std::string &line) {
        if (kind == vm::Machine::Told::Progress)
            voice.progress(line);
        else if (kind == vm::Machine::Told::Warning)
            voice.warn(line);
        else
            voice.say(line);
    });
}

} // namespace companion
