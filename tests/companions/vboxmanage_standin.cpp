// A stand-in for VirtualBox's VBoxManage, for tests/companions/tst_vboxmachine.cpp (VirtualBox
// is not in this platform's package archive). It takes the documented syntax of the commands
// the companions use, every option of them with its values, in both forms ("--port 0" and
// "--port=0"), and refuses anything else as VBoxManage does (a syntax error, exit code 2):
//   showvminfo <uuid|vmname> [--details] [--machinereadable] [--log=<index>]
//              [--password-id <id>] [--password <file|->]
//   storageattach <uuid|vmname> --storagectl <name> [--port <n>] [--device <n>]
//              [--type dvddrive|hdd|fdd] [--medium none|emptydrive|additions|<uuid>|<filename>|
//              host:<drive>|iscsi] [--mtype normal|writethrough|immutable|shareable|readonly|
//              multiattach] [--comment <text>] [--setuuid <uuid>] [--setparentuuid <uuid>]
//              [--passthrough on|off] [--tempeject on|off] [--nonrotational on|off]
//              [--discard on|off] [--hotpluggable on|off] [--bandwidthgroup <name>|none]
//              [--forceunmount] [--server <name>|<ip>] [--target <target>] [--tport <port>]
//              [--lun <lun>] [--encodedlun <lun>] [--username <name>] [--password <password>]
//              [--passwordfile <file>] [--initiator <initiator>] [--intnet]
//   showmediuminfo [disk|dvd|floppy] <uuid|filename>
//   list vms
// Its answers have the real output's shape: showvminfo --machinereadable prints key="value"
// lines, slot keys quoted ("Floppy-0-0"="..."), '"' and '\' escaped, the medium's UUID beside
// it; errors go to stderr as "VBoxManage: error: ..." lines with exit code 1.
//
// Its machines live in the folder that VBOXMANAGE_STANDIN names, in the file "machines", lines
// of tab-separated fields:
//   vm NAME UUID STATE                    (running, paused, poweroff, saved, ...)
//   ctl NAME TYPE PORTS DEVICES           a storage controller of the vm above (I82078 ...)
//   slot CTL PORT DEVICE TYPE MEDIUM      a drive there (fdd, dvddrive, hdd): a path or
//                                         emptydrive
//   medium UUID TYPE PATH                 a medium VirtualBox knows (normal, readonly, ...)
// Every command line is added to calls.log there, each argument ended by "|". While a file
// "hang" lies there, every call hangs (its process id in hanging.pid); while "slow" does, each
// call waits the seconds it holds before it answers, as a busy VBoxSVC; with "ignore-mtype" it
// does not change a medium's type, as a VirtualBox that took the medium writable.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Set once in main before any other function here uses it; load, save and exists build their paths
// by appending a slash and a name to it.
std::string g_dir;

// A slot refers to its controller by name, not by index, so lookups compare the name together with
// port and device.
struct Slot
{
    std::string controller;
    unsigned port = 0, device = 0;
    std::string type; // fdd, dvddrive, hdd
    std::string medium; // a path, or "emptydrive"
};

// The two numbers are counts, so valid positions run from 0 to count minus 1: 1 port and 2 devices
// give 0-0 and 0-1.
struct Controller
{
    std::string name, type;
    unsigned ports = 1, devices = 2;
};

// Both vectors keep the order of the file, and a controller's place in its vector becomes the
// number in keys such as storagecontrollername0.
struct Vm
{
    std::string name, uuid, state;
    std::vector<Controller> controllers;
    std::vector<Slot> slots;
};

// Media belong to the World, not to a machine. Slots point to them by path, so two slots with the
// same path share one record and its type.
struct Medium
{
    std::string uuid, type, path;
};

// The whole "machines" file in memory. A command loads its own copy, and a change lasts only if
// save writes it back. findVm and findMedium return pointers into these vectors, which growing the
// vector can invalidate.
struct World
{
    std::vector<Vm> vms;
    std::vector<Medium> media;
};

// Splits at tabs. An empty field between two tabs is kept, but one after a final tab is not: "a",
// tab, tab, "b" gives three fields, while "a", tab, "b", tab gives two.
std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        out.push_back(field);
    return out;
}

// A ctl or slot line belongs to the last vm line read before it, so order in the file matters. A
// line with an unknown first field or the wrong number of fields is skipped, and the next save
// then drops it. A file that can't be opened gives an empty World. The number fields must start
// with digits, as std::stoul throws otherwise and nothing here catches it.
World load()
{
    World w;
    std::ifstream in(g_dir + "/machines");
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = fields(line);
        if (f.size() == 4 && f[0] == "vm")
            w.vms.push_back({f[1], f[2], f[3], {}, {}});
        else if (f.size() == 5 && f[0] == "ctl" && !w.vms.empty())
            w.vms.back().controllers.push_back(
                    {f[1], f[2], unsigned(std::stoul(f[3])), unsigned(std::stoul(f[4]))});
        else if (f.size() == 6 && f[0] == "slot" && !w.vms.empty())
            w.vms.back().slots.push_back(
                    {f[1], unsigned(std::stoul(f[2])), unsigned(std::stoul(f[3])), f[4], f[5]});
        else if (f.size() == 4 && f[0] == "medium")
            w.media.push_back({f[1], f[2], f[3]});
    }
    return w;
}

// Writes a second file and renames it over "machines", so a process that opens "machines"
// meanwhile finds the old content and not a half-written one.
void save(const World &w)
{
    const std::string fresh = g_dir + "/machines.new";
    std::ofstream out(fresh);
    for (const Vm &vm : w.vms) {
        // The vm line must come before its ctl and slot lines, because load attaches those to the
        // latest vm.
        out << "vm\t" << vm.name << '\t' << vm.uuid << '\t' << vm.state << '\n';
        for (const Controller &c : vm.controllers)
            out << "ctl\t" << c.name << '\t' << c.type << '\t' << c.ports << '\t' << c.devices
                << '\n';
        for (const Slot &s : vm.slots)
            out << "slot\t" << s.controller << '\t' << s.port << '\t' << s.device << '\t' << s.type
                << '\t' << s.medium << '\n';
    }
    for (const Medium &m : w.media)
        out << "medium\t" << m.uuid << '\t' << m.type << '\t' << m.path << '\n';
    // Closing flushes the stream's buffer; without it the rename could put a file in place that
    // still lacks its last lines.
    out.close();
    std::rename(fresh.c_str(), (g_dir + "/machines").c_str());
}

// True for whatever stat finds under that name, a folder as well as a file; the content plays no
// part.
bool exists(const std::string &name)
{
    struct stat st;
    return stat((g_dir + '/' + name).c_str(), &st) == 0;
}

// Returns the exit code, so a caller can print and leave in one statement; main passes the number
// on to the process.
int syntax(const std::string &why)
{
    std::fprintf(stderr, "VBoxManage: error: %s\n", why.c_str());
    return 2;
}

// Only the first line and the context vary; the details line is the same for each failure. Returns
// 1, where syntax returns 2, so a caller can tell a failed command from a malformed one.
int error(const std::string &why, const std::string &context)
{
    std::fprintf(stderr, "VBoxManage: error: %s\n", why.c_str());
    std::fprintf(stderr,
                 "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), "
                 "component VirtualBoxWrap, interface IVirtualBox, callee nsISupports\n");
    std::fprintf(stderr, "VBoxManage: error: Context: \"%s\" at line 100 of file VBoxManage.cpp\n",
                 context.c_str());
    return 1;
}

// '"' and '\' written \" and \\, as VBoxManage writes them.
std::string escaped(const std::string &text)
{
    std::string out;
    // Works character by character, so the backslashes it adds are not escaped again: a"b becomes
    // a\"b.
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

void line(const std::string &key, const std::string &value, bool quoteKey = false)
{
    // A key that contains '=' is quoted even if the caller did not ask, since a reader could not
    // tell where it ends otherwise: the key a=b with value c prints "a=b"="c".
    quoteKey = quoteKey || key.find('=') != std::string::npos;
    const std::string k = escaped(key);
    std::printf("%s=\"%s\"\n", (quoteKey ? "\"" + k + "\"" : k).c_str(), escaped(value).c_str());
}

// The options of a command: each name, whether it takes a value, and the values it may have
// (none listed: any).
struct Option
{
    const char *name;
    bool takesValue;
    std::vector<std::string> values;
    // Limits the value to decimal digits. It stands last and has a default, so entries in the
    // option lists can leave it out.
    bool number = false;
};

// Parses argv[from...] against `options`: true with `given` filled, or false with the syntax
// error already written.
bool parseOptions(const std::vector<std::string> &args, size_t from,
                  const std::vector<Option> &options, std::map<std::string, std::string> &given,
                  std::string &error)
{
    // The callers start at 2, past the command and the machine name.
    for (size_t i = from; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        const size_t eq = name.find('=');
        // Splits at the first '=' only, so a value may hold more of them: "--comment=a=b" gives
        // the name --comment and the value a=b. An argument without the leading "--" is never
        // split.
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const auto o = std::find_if(options.begin(), options.end(),
                                    [&](const Option &opt) { return name == opt.name; });
        if (o == options.end()) {
            // A leading dash marks a mistyped option; anything else is reported as a stray
            // parameter.
            error = name.compare(0, 1, "-") == 0 ? "Unknown option: " + name
                                                 : "Invalid parameter '" + name + "'";
            return false;
        }
        if (!o->takesValue) {
            // The optional is set even for an empty value, so "--details=" is refused as well as
            // "--details=x".
            if (value) {
                error = "The option " + name + " takes no value";
                return false;
            }
            // The empty string only records that the option was present; callers test for it with
            // count.
            given[name] = "";
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                error = "Option " + name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like: in "--comment --port" the comment
            // is "--port". Moving i on keeps the value from being parsed as an option in the next
            // round.
            value = args[++i];
        }
        // The test for empty is needed because find_first_not_of returns npos for an empty string
        // too, which would pass as a number. Signs and prefixes fail: "-1" and "0x1" are both
        // refused.
        if (o->number
            && (value->empty() || value->find_first_not_of("0123456789") != std::string::npos)) {
            error = "Invalid number '" + *value + "' given to " + name;
            return false;
        }
        if (!o->values.empty()
            && std::find(o->values.begin(), o->values.end(), *value) == o->values.end()) {
            // substr(2) takes off the two dashes, so --type with the value tape reads: Invalid
            // type argument 'tape'.
            error = "Invalid " + name.substr(2) + " argument '" + *value + "'";
            return false;
        }
        // When an option is repeated, the last value wins.
        given[name] = *value;
    }
    return true;
}

Vm *findVm(World &w, const std::string &nameOrUuid)
{
    for (Vm &vm : w.vms) {
        if (vm.name == nameOrUuid || vm.uuid == nameOrUuid)
            return &vm;
    }
    return nullptr;
}

int noSuchVm(const std::string &name)
{
    return error("Could not find a registered machine named '" + name + "'",
                 "FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())");
}

// Compares paths as plain text, so two spellings of the same file count as two media. The pointer
// has the same limits as the one from findVm.
Medium *findMedium(World &w, const std::string &uuidOrPath)
{
    for (Medium &m : w.media) {
        if (m.uuid == uuidOrPath || m.path == uuidOrPath)
            return &m;
    }
    return nullptr;
}

// Numbers the medium by how many are known, so it must be called before the new one is added: with
// two known, the result ends in 000000000003. No command removes a medium, so the count never
// falls. The text has 36 characters and fits the buffer with its terminator.
std::string newUuid(const World &w)
{
    char text[40];
    std::snprintf(text, sizeof text, "5e1f0000-0000-4000-8000-%012zx", w.media.size() + 1);
    return text;
}

// Checks the whole command line before it loads anything, so a syntax error is reported even for a
// machine that does not exist. Of the options, only --machinereadable changes the output; the
// others are just checked.
int showvminfo(const std::vector<std::string> &args)
{
    // A first argument with a dash is taken as an option that follows a missing name.
    if (args.size() < 2 || args[1].compare(0, 1, "-") == 0)
        return syntax("Missing VM name");
    std::map<std::string, std::string> given;
    std::string why;
    if (!parseOptions(args, 2,
                      {{"--details", false, {}},
                       {"--machinereadable", false, {}},
                       {"--log", true, {}, true},
                       {"--password-id", true, {}},
                       {"--password", true, {}}},
                      given, why))
        return syntax(why);
    World w = load();
    const Vm *vm = findVm(w, args[1]);
    if (!vm)
        return noSuchVm(args[1]);
    if (!given.count("--machinereadable")) {
        std::printf("Name:                        %s\nUUID:                        %s\n",
                    vm->name.c_str(), vm->uuid.c_str());
        return 0;
    }
    line("name", vm->name);
    line("encryption", "disabled");
    line("groups", "/");
    line("ostype", "OS/2 Warp 4.5");
    line("UUID", vm->uuid);
    line("CfgFile", "/vms/" + vm->name + "/" + vm->name + ".vbox");
    // Printed directly because line would put quotes around the number.
    std::printf("memory=64\n");
    line("VMState", vm->state);
    line("VMStateChangeTime", "2025-01-01T00:00:00.000000000");
    for (size_t i = 0; i < vm->controllers.size(); ++i) {
        const Controller &c = vm->controllers[i];
        const std::string n = std::to_string(i);
        line("storagecontrollername" + n, c.name);
        line("storagecontrollertype" + n, c.type);
        std::printf("storagecontrollerinstance%zu=\"0\"\n", i);
        std::printf("storagecontrollermaxportcount%zu=\"%u\"\n", i, c.ports);
        std::printf("storagecontrollerportcount%zu=\"%u\"\n", i, c.ports);
        std::printf("storagecontrollerbootable%zu=\"on\"\n", i);
    }
    // Walks each position a controller has, not just the occupied ones, so a free position still
    // gets its line with "none". A controller named Floppy with 1 port and 2 devices prints
    // Floppy-0-0 and Floppy-0-1.
    for (const Controller &c : vm->controllers) {
        for (unsigned p = 0; p < c.ports; ++p) {
            for (unsigned d = 0; d < c.devices; ++d) {
                const std::string at = "-" + std::to_string(p) + "-" + std::to_string(d);
                const auto s = std::find_if(vm->slots.begin(), vm->slots.end(), [&](const Slot &x) {
                    return x.controller == c.name && x.port == p && x.device == d;
                });
                if (s == vm->slots.end()) {
                    line(c.name + at, "none", true);
                    continue;
                }
                line(c.name + at, s->medium, true);
                if (s->medium != "emptydrive") {
                    // A slot line may name a path that has no medium line, so m can be null here;
                    // the key is printed in that case too.
                    const Medium *m = findMedium(w, s->medium);
                    line(c.name + "-ImageUUID" + at, m ? m->uuid : "00000000-0000-0000-0000-0",
                         true);
                    line(c.name + "-nonrotational" + at, "off", true);
                    line(c.name + "-discard" + at, "off", true);
                }
                // Stands outside the test for a medium, so an empty DVD drive gets these lines as
                // well.
                if (s->type == "dvddrive") {
                    line(c.name + "-tempeject" + at, "off", true);
                    // The form without port and device that VirtualBox before 7.0 printed.
                    line(c.name + "-IsEjected", "off", true);
                }
            }
        }
    }
    line("nic1", "nat");
    return 0;
}

// Checks run from the command line to the machine, the controller, the position, the machine's
// state and at last the medium. All changes are made to the copy in w, and only save makes them
// last, so a return with an error leaves "machines" as it was.
int storageattach(const std::vector<std::string> &args)
{
    if (args.size() < 2 || args[1].compare(0, 1, "-") == 0)
        return syntax("Missing VM name");
    const std::vector<std::string> onOff {"on", "off"};
    std::map<std::string, std::string> given;
    std::string why;
    if (!parseOptions(
                args, 2,
                {{"--storagectl", true, {}},
                 {"--port", true, {}, true},
                 {"--device", true, {}, true},
                 {"--type", true, {"dvddrive", "hdd", "fdd"}},
                 {"--medium", true, {}},
                 {"--mtype",
                  true,
                  {"normal", "writethrough", "immutable", "shareable", "readonly", "multiattach"}},
                 {"--comment", true, {}},
                 {"--setuuid", true, {}},
                 {"--setparentuuid", true, {}},
                 {"--passthrough", true, onOff},
                 {"--tempeject", true, onOff},
                 {"--nonrotational", true, onOff},
                 {"--discard", true, onOff},
                 {"--hotpluggable", true, onOff},
                 {"--bandwidthgroup", true, {}},
                 {"--forceunmount", false, {}},
                 {"--server", true, {}},
                 {"--target", true, {}},
                 {"--tport", true, {}},
                 {"--lun", true, {}},
                 {"--encodedlun", true, {}},
                 {"--username", true, {}},
                 {"--password", true, {}},
                 {"--passwordfile", true, {}},
                 {"--initiator", true, {}},
                 {"--intnet", false, {}}},
                given, why))
        return syntax(why);
    if (!given.count("--storagectl"))
        return syntax("Storage controller name not specified");
    World w = load();
    Vm *vm = findVm(w, args[1]);
    if (!vm)
        return noSuchVm(args[1]);
    // The reference stays valid although given["--type"] may add an entry further down, as
    // inserting into a std::map does not move its elements.
    const std::string &ctlName = given["--storagectl"];
    const auto ctl = std::find_if(vm->controllers.begin(), vm->controllers.end(),
                                  [&](const Controller &c) { return c.name == ctlName; });
    if (ctl == vm->controllers.end())
        return error("Could not find a controller named '" + ctlName + "'",
                     "GetStorageControllerByName");
    // The number may be left out only where there is a single choice, which is then 0. With 1 port
    // and 2 devices, --port can be omitted but --device can't.
    if (!given.count("--port") && ctl->ports != 1)
        return syntax("Port not specified");
    if (!given.count("--device") && ctl->devices != 1)
        return syntax("Device not specified");
    const unsigned port = given.count("--port") ? unsigned(std::stoul(given["--port"])) : 0;
    const unsigned device = given.count("--device") ? unsigned(std::stoul(given["--device"])) : 0;
    // Both numbers are unsigned, so only the upper bound needs a test: with 2 devices, device 2 is
    // already refused.
    if (port >= ctl->ports || device >= ctl->devices)
        return error("The port or device number is out of range for the controller '" + ctlName
                             + "'",
                     "AttachDevice");
    const bool floppyBus = ctl->type == "I82078";
    // On this controller the type may be left out, but if given it must be fdd.
    if (floppyBus && given.count("--type") && given["--type"] != "fdd")
        return error("The given attachment is not supported by the storage controller '" + ctlName
                             + "'",
                     "GetDeviceTypesForStorageBus");
    // A paused machine counts as running: the medium in an existing drive can be changed, but no
    // drive can be added.
    const bool running = vm->state == "running" || vm->state == "paused";
    if (vm->state == "saved" || vm->state == "aborted-saved")
        return error("The machine '" + vm->name + "' is not mutable (state is Saved)",
                     "LockMachine(a->session, LockType_Shared)");
    // The iterator is used in all three branches below and stays valid because nothing touches the
    // slots until one of them makes its change.
    auto slot = std::find_if(vm->slots.begin(), vm->slots.end(), [&](const Slot &s) {
        return s.controller == ctlName && s.port == port && s.device == device;
    });
    // Tested this late, a missing --medium is reported only after an unknown machine or
    // controller, a bad position or a saved state.
    if (!given.count("--medium"))
        return syntax("Missing --medium argument");
    const std::string medium = given["--medium"];
    // Removes the drive itself, not just its medium. If nothing is attached there, the command
    // still succeeds.
    if (medium == "none") {
        if (slot != vm->slots.end())
            vm->slots.erase(slot);
        save(w);
        return 0;
    }
    // For other controllers the lookup yields an empty string if --type was not given, which the
    // test before opening a medium relies on.
    const std::string type = floppyBus ? "fdd" : given["--type"];
    // Takes the medium out but keeps the drive. A running machine must already have a floppy or
    // DVD drive at this position; a stopped one gets a new drive if there is none. An existing
    // drive keeps its type.
    if (medium == "emptydrive") {
        if (running
            && (slot == vm->slots.end() || (slot->type != "fdd" && slot->type != "dvddrive")))
            return error("No DVD/Floppy Drive attached to the controller '" + ctlName
                                 + "'at the port: " + std::to_string(port)
                                 + ", device: " + std::to_string(device),
                         "UnmountMedium");
        if (slot == vm->slots.end())
            vm->slots.push_back({ctlName, port, device, type, "emptydrive"});
        else
            slot->medium = "emptydrive";
        save(w);
        return 0;
    }
    if (type.empty())
        return syntax("Argument --type must be specified");
    struct stat st;
    // The path must be absolute and lead to an existing regular file. stat follows symbolic links,
    // so a link to such a file passes.
    if (medium.empty() || medium[0] != '/' || stat(medium.c_str(), &st) != 0
        || !S_ISREG(st.st_mode))
        return error("Could not find file for the medium '" + medium + "' (VERR_FILE_NOT_FOUND)",
                     "OpenMedium");
    Medium *m = findMedium(w, medium);
    if (!m) {
        w.media.push_back({newUuid(w), "normal", medium});
        // The pointer is taken after push_back, which may move the elements to new memory.
        m = &w.media.back();
    }
    // Changes the shared record, so the new type holds for each slot with this path. Without
    // --mtype a known medium keeps its type and a new one stays normal.
    if (given.count("--mtype") && !exists("ignore-mtype"))
        m->type = given["--mtype"];
    // A medium registered just above is forgotten again here, because this return comes before
    // save.
    if (running && slot == vm->slots.end())
        return error("No drive attached to the controller '" + ctlName + "' at the port: "
                             + std::to_string(port) + ", device: " + std::to_string(device),
                     "MountMedium");
    // A new slot takes the type worked out above; an existing drive gets only the new medium and
    // keeps its own type.
    if (slot == vm->slots.end())
        vm->slots.push_back({ctlName, port, device, type, medium});
    else
        slot->medium = medium;
    save(w);
    return 0;
}

int showmediuminfo(const std::vector<std::string> &args)
{
    size_t at = 1;
    // The kind of medium is skipped when present and not compared with the medium found.
    if (at < args.size() && (args[at] == "disk" || args[at] == "dvd" || args[at] == "floppy"))
        ++at;
    // Exactly one argument must be left. The count is tested first, which keeps args[at] within
    // bounds: "showmediuminfo floppy" has at 2 and size 2, so it stops at the count.
    if (at + 1 != args.size() || args[at].compare(0, 1, "-") == 0)
        return syntax("Incorrect number of parameters");
    World w = load();
    const Medium *m = findMedium(w, args[at]);
    if (!m)
        return error("Could not find file for the medium '" + args[at] + "' (VERR_FILE_NOT_FOUND)",
                     "OpenMedium");
    // UUID, type and location come from the record; the rest is fixed text.
    std::printf("UUID:           %s\nParent UUID:    base\nState:          created\n"
                "Type:           %s\nLocation:       %s\nStorage format: RAW\n"
                "Format variant: fixed default\nCapacity:       1 MBytes\n"
                "Size on disk:   1 MBytes\nEncryption:     disabled\n",
                m->uuid.c_str(), m->type.c_str(), m->path.c_str());
    return 0;
}

int listVms(const std::vector<std::string> &args)
{
    if (args.size() != 2 || args[1] != "vms")
        return syntax("Unknown subcommand");
    // The reference the loop binds to the vms member keeps the whole temporary World alive until
    // the loop ends.
    for (const Vm &vm : load().vms)
        std::printf("\"%s\" {%s}\n", vm.name.c_str(), vm.uuid.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const char *dir = std::getenv("VBOXMANAGE_STANDIN");
    // Exit code 3 keeps a missing setting apart from the codes 1 and 2 of the commands.
    if (!dir) {
        std::fprintf(stderr, "VBoxManage stand-in: VBOXMANAGE_STANDIN is not set\n");
        return 3;
    }
    g_dir = dir;
    // Leaves out the program's own name, so args[0] is the command.
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Logged before the waits and before any check, so calls that hang or are refused appear too.
    // "list vms" adds the line list|vms|. If the log can't be opened, the call goes on without it.
    if (FILE *log = std::fopen((g_dir + "/calls.log").c_str(), "a")) {
        for (const std::string &a : args)
            std::fprintf(log, "%s|", a.c_str());
        std::fprintf(log, "\n");
        std::fclose(log);
    }
    if (exists("hang")) {
        // The file is closed before the wait starts, so the process id is on hand for whoever
        // wants to end the process.
        if (FILE *pid = std::fopen((g_dir + "/hanging.pid").c_str(), "w")) {
            std::fprintf(pid, "%d\n", int(getpid()));
            std::fclose(pid);
        }
        // pause returns once a signal handler has run, so the loop puts the process back to
        // waiting.
        for (;;)
            pause();
    }
    if (exists("slow")) {
        std::ifstream slow(g_dir + "/slow");
        unsigned seconds = 0;
        slow >> seconds;
        // The wait comes before the command loads "machines", so the answer reflects the file as
        // it stands after the wait. If no number can be read, seconds is 0 and the call goes
        // straight on.
        sleep(seconds);
    }
    if (args.empty())
        return syntax("No command given");
    // Each command's return value becomes the exit code of the process.
    if (args[0] == "showvminfo")
        return showvminfo(args);
    if (args[0] == "storageattach")
        return storageattach(args);
    if (args[0] == "showmediuminfo")
        return showmediuminfo(args);
    if (args[0] == "list")
        return listVms(args);
    return syntax("Invalid command '" + args[0] + "'");
}
