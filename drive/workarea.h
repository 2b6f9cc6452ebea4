// Work folders for results that are put in place in one step (a folder tree, an image file),
// which a later run can tell for its own: "<parent>/<stem>.part-XXXXXX", on the file system of
// the result, holding a marker that names the program that made it, locked for as long as that
// program runs. A run that was killed leaves its work folder; the next run of that program for
// the same result removes it, and only what it can prove is its own: a folder of this user, of
// that name, whose marker says so and whose lock is free (its maker has ended).
#pragma once

#include "disk/failure.h"

#include <string>

namespace vfd {

using dsk::Failure;

class WorkArea
{
public:
    WorkArea() = default;
    // Removes the work folder and everything in it, as far as it can (removeTree).
    ~WorkArea();
    WorkArea(const WorkArea &) = delete;
    WorkArea &operator=(const WorkArea &) = delete;

    // Makes a new, empty work folder in `parent` for a result named `stem`, marked as `owner`'s
    // ("dskset") and locked. Faults: NoSpace, Io.
    bool make(const std::string &parent, const std::string &stem, const std::string &owner,
              Failure &failure);
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    int m_lock = -1;
};

// Removes the work folders that `owner` left in `parent` for the result `stem`, and that it can
// prove are its own (see above); others, and ones whose maker still runs, stay. What cannot be
// removed is tried again by the next run. Returns how many went.
size_t sweepWorkAreas(const std::string &parent, const std::string &stem, const std::string &owner);

// Renames `from` to `to`; unless `replace`, never over anything that is there already (then
// failure.err is EEXIST), also where the file system cannot rename so in one step.
bool moveIntoPlace(const std::string &from, const std::string &to, bool replace, Failure &failure);

} // namespace vfd
