// A libvirt domain, such as virt-manager's and GNOME Boxes' machines, whose QEMU libvirt owns:
// each change goes through libvirt's API (the floppy disk's source changed live, read-only and
// raw), and is checked against the domain's live XML. The connection is libvirt's default
// (LIBVIRT_DEFAULT_URI, else qemu:///system for root and qemu:///session for others) unless
// the binding names one before a '?': "libvirt:qemu:///system?os2#fda".
//
// libvirt's calls wait for its daemon without an end of their own, so each exchange runs on a
// thread of its own, awaited within the machine's one deadline for the command (patience): a
// daemon that does not answer by then counts as a machine that does not answer.
#include "machine/access.h"
#include "machine/kinds.h"
#include "machine/openfiles.h"
#include "machine/wakeup.h"

#include "disk/text.h"

#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <grp.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace vm {

namespace {

// libvirt and libxml2, loaded where a drive is bound to a libvirt domain only: linked into every
// companion, their fifty-odd libraries would cost each start of one some 7 ms.
#define PAKMULE_LIBVIRT_CALLS(X)                                                                   \
    X(virConnectClose)                                                                             \
    X(virConnectGetURI)                                                                            \
    X(virConnectListAllDomains)                                                                    \
    X(virConnectOpen)                                                                              \
    X(virDomainFree)                                                                               \
    X(virDomainGetName)                                                                            \
    X(virDomainGetState)                                                                           \
    X(virDomainGetUUIDString)                                                                      \
    X(virDomainGetXMLDesc)                                                                         \
    X(virDomainLookupByName)                                                                       \
    X(virDomainLookupByUUIDString)                                                                 \
    X(virDomainUpdateDeviceFlags)                                                                  \
    X(virGetLastError)                                                                             \
    X(virInitialize)                                                                               \
    X(virResetLastError)                                                                           \
    X(virSetErrorFunc)
#define PAKMULE_LIBXML2_CALLS(X)                                                                   \
    X(xmlBufferContent)                                                                            \
    X(xmlBufferCreate)                                                                             \
    X(xmlBufferFree)                                                                               \
    X(xmlBufferLength)                                                                             \
    X(xmlCopyNode)                                                                                 \
    X(xmlDocGetRootElement)                                                                        \
    X(xmlFreeDoc)                                                                                  \
    X(xmlFreeNode)                                                                                 \
    X(xmlGetProp)                                                                                  \
    X(xmlNewChild)                                                                                 \
    X(xmlNodeDump)                                                                                 \
    X(xmlNodeGetContent)                                                                           \
    X(xmlReadMemory)                                                                               \
    X(xmlSetProp)                                                                                  \
    X(xmlStrcmp)                                                                                   \
    X(xmlUnlinkNode)

struct Api
{
#define PAKMULE_CALL(name) decltype(&::name) name = nullptr;
    PAKMULE_LIBVIRT_CALLS(PAKMULE_CALL)
    PAKMULE_LIBXML2_CALLS(PAKMULE_CALL)
#undef PAKMULE_CALL
    xmlFreeFunc *xmlFreeVariable = nullptr; // libxml2's xmlFree is a variable
    std::string missing; // why they could not be loaded; empty once they are

    void free(void *p) const
    {
        (*xmlFreeVariable)(p);
    }
};

void quiet(void *, virErrorPtr) { }

// Loaded once; libvirt set up thread-safe, its errors ours to tell, not printed by it.
const Api &api()
{
    static const Api loaded = [] {
        Api a;
        void *libvirt = dlopen("libvirt.so.0", RTLD_LAZY | RTLD_LOCAL);
        void *libxml2 = libvirt ? dlopen("libxml2.so.2", RTLD_LAZY | RTLD_LOCAL) : nullptr;
        if (!libvirt || !libxml2) {
            a.missing = dlerror();
            return a;
        }
#define PAKMULE_CALL(name)                                                                         \
    a.name = reinterpret_cast<decltype(a.name)>(dlsym(LIBRARY, #name));                            \
    if (!a.name && a.missing.empty())                                                              \
        a.missing = std::string(#name) + " is not in " + LIBRARY_NAME;
#define LIBRARY libvirt
#define LIBRARY_NAME "libvirt.so.0"
        PAKMULE_LIBVIRT_CALLS(PAKMULE_CALL)
#undef LIBRARY
#undef LIBRARY_NAME
#define LIBRARY libxml2
#define LIBRARY_NAME "libxml2.so.2"
        PAKMULE_LIBXML2_CALLS(PAKMULE_CALL)
#undef LIBRARY
#undef LIBRARY_NAME
#undef PAKMULE_CALL
        a.xmlFreeVariable = reinterpret_cast<xmlFreeFunc *>(dlsym(libxml2, "xmlFree"));
        if (!a.xmlFreeVariable && a.missing.empty())
            a.missing = "xmlFree is not in libxml2.so.2";
        if (a.missing.empty()) {
            a.virInitialize();
            a.virSetErrorFunc(nullptr, quiet);
        }
        return a;
    }();
    return loaded;
}

// What libvirt said about the call that just failed on this thread.
struct Said
{
    int code = 0;
    int err = 0; // the errno of a system error
    std::string message;
};

Said lastError()
{
    Said said;
    if (virErrorPtr e = api().virGetLastError()) {
        said.code = e->code;
        said.err = e->code == VIR_ERR_SYSTEM_ERROR ? e->int1 : 0;
        said.message = e->message ? e->message : "no message";
    } else {
        said.message = "no message";
    }
    api().virResetLastError();
    return said;
}

// The connection and the domain, shared with the thread of an exchange, which may outlive the
// machine when it is given up.
struct Link
{
    std::string uri; // as bound; empty for libvirt's default
    std::string wanted; // the domain's name or UUID, as bound
    virConnectPtr conn = nullptr;
    virDomainPtr dom = nullptr;
    std::string shownUri; // the connection's own URI, once connected
    std::string uuid;

    ~Link()
    {
        if (dom)
            api().virDomainFree(dom);
        if (conn)
            api().virConnectClose(conn);
    }
};

// One exchange on a thread of its own, and its outcome.
struct Exchange
{
    Wakeup ended;
    std::atomic<bool> done {false};
    Failure failure;
    std::string xml; // the domain's live XML after it
};

struct FreeDoc
{
    void operator()(xmlDocPtr doc) const { api().xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, FreeDoc>;

std::string attribute(xmlNodePtr node, const char *name)
{
    xmlChar *value = api().xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    std::string text = value ? reinterpret_cast<const char *>(value) : "";
    api().free(value);
    return text;
}

bool named(xmlNodePtr node, const char *name)
{
    return node->type == XML_ELEMENT_NODE
            && api().xmlStrcmp(node->name, reinterpret_cast<const xmlChar *>(name)) == 0;
}

xmlNodePtr child(xmlNodePtr node, const char *name)
{
    for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next) {
        if (named(c, name))
            return c;
    }
    return nullptr;
}

// A <disk> of the domain's XML.
struct Disk
{
    xmlNodePtr node = nullptr;
    std::string device; // "floppy", "cdrom", "disk", "lun"
    std::string target; // "fda"
    std::string bus; // "fdc"
    std::string source; // the file (or device) it holds; empty for none
    bool readOnly = false;
    std::string format; // the driver's type: "raw"
};

std::vector<Disk> disksOf(xmlDocPtr doc)
{
    std::vector<Disk> disks;
    xmlNodePtr root = doc ? api().xmlDocGetRootElement(doc) : nullptr;
    for (xmlNodePtr d = child(root, "devices") ? child(root, "devices")->children : nullptr; d;
         d = d->next) {
        if (!named(d, "disk"))
            continue;
        Disk disk;
        disk.node = d;
        disk.device = attribute(d, "device");
        if (disk.device.empty())
            disk.device = "disk";
        if (xmlNodePtr t = child(d, "target")) {
            disk.target = attribute(t, "dev");
            disk.bus = attribute(t, "bus");
        }
        if (xmlNodePtr s = child(d, "source")) {
            disk.source = attribute(s, "file");
            if (disk.source.empty())
                disk.source = attribute(s, "dev");
        }
        disk.readOnly = child(d, "readonly") != nullptr;
        if (xmlNodePtr driver = child(d, "driver"))
            disk.format = attribute(driver, "type");
        disks.push_back(disk);
    }
    return disks;
}

// "vda (disk, virtio), hdc (cdrom, ide)"
std::string listed(const std::vector<Disk> &disks)
{
    std::string text;
    for (const Disk &d : disks)
        text += (text.empty() ? "" : ", ") + d.target + " (" + d.device
                + (d.bus.empty() ? "" : ", " + d.bus) + ")";
    return text.empty() ? "none" : text;
}

// The user the domain's QEMU runs as, from its DAC label ("+64055:+64055" or "user:group"),
// and whether libvirt gives the image to that user itself (relabel).
bool qemuUser(xmlDocPtr doc, User &user, bool &relabel)
{
    xmlNodePtr root = doc ? api().xmlDocGetRootElement(doc) : nullptr;
    for (xmlNodePtr s = root ? root->children : nullptr; s; s = s->next) {
        if (!named(s, "seclabel") || attribute(s, "model") != "dac")
            continue;
        xmlNodePtr label = child(s, "label");
        xmlChar *content = label ? api().xmlNodeGetContent(label) : nullptr;
        const std::string text = content ? reinterpret_cast<const char *>(content) : "";
        api().free(content);
        const size_t colon = text.find(':');
        if (colon == std::string::npos)
            return false;
        const auto id = [](const std::string &part, bool isUser, unsigned &out) {
            if (!part.empty() && part[0] == '+') {
                char *end = nullptr;
                out = unsigned(std::strtoul(part.c_str() + 1, &end, 10));
                return *end == '\0';
            }
            char buffer[16384];
            if (isUser) {
                passwd pw, *found = nullptr;
                if (getpwnam_r(part.c_str(), &pw, buffer, sizeof buffer, &found) != 0 || !found)
                    return false;
                out = pw.pw_uid;
            } else {
                group gr, *found = nullptr;
                if (getgrnam_r(part.c_str(), &gr, buffer, sizeof buffer, &found) != 0 || !found)
                    return false;
                out = gr.gr_gid;
            }
            return true;
        };
        unsigned uid = 0, gid = 0;
        if (!id(text.substr(0, colon), true, uid) || !id(text.substr(colon + 1), false, gid))
            return false;
        user = userOf(uid_t(uid), gid_t(gid));
        relabel = attribute(s, "relabel") != "no";
        return true;
    }
    return false;
}

bool looksLikeUuid(const std::string &text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

std::string stateName(int state)
{
    switch (state) {
    case VIR_DOMAIN_SHUTOFF:
        return "shut off";
    case VIR_DOMAIN_SHUTDOWN:
        return "shutting down";
    case VIR_DOMAIN_CRASHED:
        return "crashed";
    case VIR_DOMAIN_PMSUSPENDED:
        return "suspended by the guest's power management";
    default:
        return "not running";
    }
}

class LibvirtMachine : public Machine
{
public:
    LibvirtMachine(std::string uri, std::string domain, std::string target)
        : m_domain(std::move(domain)), m_target(std::move(target)), m_link(std::make_shared<Link>())
    {
        m_link->uri = std::move(uri);
        m_link->wanted = m_domain;
    }
    ~LibvirtMachine() override
    {
        // A look still under way ends before the connection does (within its deadline).
        if (m_reaching && !m_gone)
            wait(m_reaching);
    }

    std::string binding() const override
    {
        return "libvirt:" + (m_link->uri.empty() ? "" : m_link->uri + "?") + m_domain
                + (m_target.empty() ? "" : "#" + m_target);
    }
    std::string name() const override
    {
        const std::string uri = m_shownUri.empty() ? m_link->uri : m_shownUri;
        return "the libvirt domain " + m_domain + (uri.empty() ? "" : " at " + uri);
    }
    // The same floppy disk by the domain's name or UUID, its target named or not, the
    // connection named or libvirt's default: the connection's own URI, the domain's UUID and
    // the disk's target.
    std::string identity() override { return identityText(); }
    // The floppy disk's target, kept beside the binding with the identity.
    std::string found() const override { return m_disk.target; }
    void recall(const std::string &, const std::string &identity) override
    {
        m_recalledIdentity = identity;
    }
    // A domain defined anew under its name is another machine.
    bool foundAnew() const override
    {
        return !m_disk.target.empty() && identityText() != m_recalledIdentity;
    }
    // The file that the domain's QEMU has open under the name the live XML gives, compared with
    // `path` by device and inode, where this user may look into that QEMU (root, or a session's
    // own QEMU); else Unknown.
    Held holds(const std::string &path) override
    {
        if (!m_looked || !m_drive.inserted || m_uuid.empty())
            return Held::Unknown;
        return heldOpen(processWith("-uuid", m_uuid), m_drive.image, path);
    }

    void reach() override
    {
        if (!m_reaching && !m_looked && !m_gone)
            m_reaching = start(look);
    }

    bool query(MachineDrive &drive, Failure &failure) override
    {
        if (!m_looked && !lookNow(failure))
            return false;
        drive = m_drive;
        return true;
    }

    bool eject(Failure &failure) override
    {
        if (!m_looked && !lookNow(failure))
            return false;
        if (!m_drive.inserted)
            return true;
        if (!change("", failure))
            return false;
        if (m_drive.inserted)
            return dsk::fail(failure, Failure::Kind::Refused,
                             "After the eject, " + name() + " says that " + describe(m_drive)
                                     + ".");
        return true;
    }

    bool insert(const std::string &image, Failure &failure,
                const std::function<void()> &meanwhile) override
    {
        const bool looked = m_looked || lookNow(failure);
        if (meanwhile)
            meanwhile();
        if (!looked || !canRead(image, failure))
            return false;
        // libvirt takes a file of the path its drive holds for no change at all, so the guest
        // would not be told of the new diskette: the drive is emptied first.
        if ((m_drive.inserted && !change("", failure)) || !change(image, failure))
            return false;
        if (!m_drive.inserted || m_drive.image != image || m_drive.mode != "read-only"
            || m_disk.format != "raw")
            return dsk::fail(failure, Failure::Kind::Refused,
                             "After the change, " + name() + " says that " + describe(m_drive)
                                     + (m_drive.inserted ? " as " + m_disk.format : "") + ", not "
                                     + image + " read-only as raw.");
        return true;
    }

private:
    using Work = std::function<void(Link &, Exchange &)>;

    std::string identityText() const
    {
        return m_uuid.empty() || m_disk.target.empty()
                ? std::string()
                : "libvirt:" + m_shownUri + "/" + m_uuid + "#" + m_disk.target;
    }

    // Starts an exchange on a thread of its own.
    std::shared_ptr<Exchange> start(Work work)
    {
        // The command's deadline runs from its first contact with libvirt.
        m_patience.deadline();
        auto x = std::make_shared<Exchange>();
        if (!x->ended.ok()) {
            dsk::failCall(x->failure, "Cannot wait for libvirt", errno);
            x->done = true;
            return x;
        }
        std::thread([link = m_link, x, work = std::move(work)] {
            work(*link, *x);
            x->done = true;
            x->ended.raise();
        }).detach();
        return x;
    }

    // Waits for an exchange within the command's deadline; false when it has not ended by then
    // (the machine then counts as gone for this run: nothing more is sent to it).
    bool wait(const std::shared_ptr<Exchange> &x)
    {
        while (!x->done) {
            if (m_patience.poll(x->ended.fd(), POLLIN) <= 0) {
                if (x->done)
                    break;
                m_gone = true;
                return false;
            }
        }
        return true;
    }

    bool noAnswer(Failure &failure)
    {
        return dsk::fail(failure, Failure::Kind::NoAnswer,
                         "The virtual machine does not answer: libvirt's daemon"
                                 + std::string(m_link->uri.empty() ? "" : " at " + m_link->uri)
                                 + " did not answer within "
                                 + std::to_string(m_patience.wait().count() / 1000)
                                 + " s (is libvirtd stopped or overloaded?).");
    }

    bool await(const std::shared_ptr<Exchange> &x, Failure &failure)
    {
        if (!wait(x))
            return noAnswer(failure);
        if (x->failure.failed()) {
            failure = x->failure;
            return false;
        }
        return read(x->xml, failure);
    }

    bool lookNow(Failure &failure)
    {
        if (m_gone)
            return dsk::fail(failure, Failure::Kind::NoAnswer,
                             "The virtual machine does not answer: libvirt's daemon did not "
                             "answer before.");
        std::shared_ptr<Exchange> x = m_reaching;
        m_reaching.reset();
        if (!x)
            x = start(look);
        return await(x, failure);
    }

    // On the exchange's thread: connects, finds the domain and reads its live XML.
    static void look(Link &link, Exchange &x)
    {
        x.xml.clear();
        if (!link.conn && !connect(link, x.failure))
            return;
        if (!link.dom && !findDomain(link, x.failure))
            return;
        int state = 0, reason = 0;
        if (api().virDomainGetState(link.dom, &state, &reason, 0) != 0) {
            gone(link, lastError(), x.failure);
            return;
        }
        if (state != VIR_DOMAIN_RUNNING && state != VIR_DOMAIN_PAUSED
            && state != VIR_DOMAIN_BLOCKED) {
            const char *name = api().virDomainGetName(link.dom);
            dsk::fail(x.failure, Failure::Kind::NoAnswer,
                      "The virtual machine does not answer: the libvirt domain "
                              + std::string(name ? name : "?") + " at " + link.shownUri + " is "
                              + stateName(state) + ": start it (virsh start "
                              + std::string(name ? name : "?")
                              + ", or in virt-manager) and run the command again.");
            return;
        }
        char *xml = api().virDomainGetXMLDesc(link.dom, 0);
        if (!xml) {
            gone(link, lastError(), x.failure);
            return;
        }
        x.xml = xml;
        std::free(xml);
    }

    static bool connect(Link &link, Failure &failure)
    {
        if (!api().missing.empty())
            return dsk::fail(failure, Failure::Kind::NoAnswer,
                             "The virtual machine cannot be reached: libvirt cannot be loaded "
                             "here (" + api().missing
                                     + "); install the packages libvirt0 and libxml2.");
        link.conn = api().virConnectOpen(link.uri.empty() ? nullptr : link.uri.c_str());
        if (!link.conn) {
            const Said said = lastError();
            const std::string uri = link.uri.empty() ? "libvirt's default connection" : link.uri;
            if (said.code == VIR_ERR_AUTH_FAILED || said.code == VIR_ERR_AUTH_UNAVAILABLE
                || said.code == VIR_ERR_AUTH_CANCELLED || said.err == EACCES || said.err == EPERM)
                return dsk::fail(failure, Failure::Kind::NoAnswer,
                                 "The virtual machine cannot be reached: libvirt refuses " + uri
                                         + " to this user (" + said.message
                                         + "). Join the group libvirt (sudo adduser $USER "
                                           "libvirt, then log in again), or name a connection "
                                           "of your own, such as libvirt:qemu:///session?DOMAIN.");
            if (said.err == ENOENT || said.err == ECONNREFUSED)
                return dsk::fail(failure, Failure::Kind::NoAnswer,
                                 "The virtual machine does not answer: libvirt's daemon does not "
                                 "run for "
                                         + uri + " (" + said.message
                                         + "). Start it (systemctl start libvirtd, or "
                                           "libvirtd -d as root) and run the command again.");
            return dsk::fail(failure, Failure::Kind::NoAnswer,
                             "The virtual machine does not answer: libvirt cannot open " + uri
                                     + ": " + said.message + ".");
        }
        char *shown = api().virConnectGetURI(link.conn);
        link.shownUri = shown ? shown : link.uri;
        std::free(shown);
        return true;
    }

    static bool findDomain(Link &link, Failure &failure)
    {
        virDomainPtr dom = nullptr;
        if (looksLikeUuid(link.wanted))
            dom = api().virDomainLookupByUUIDString(link.conn, link.wanted.c_str());
        if (!dom) {
            api().virResetLastError();
            dom = api().virDomainLookupByName(link.conn, link.wanted.c_str());
        }
        if (!dom) {
            const Said said = lastError();
            if (said.code != VIR_ERR_NO_DOMAIN)
                return dsk::fail(failure, Failure::Kind::NoAnswer,
                                 "The virtual machine does not answer: libvirt at " + link.shownUri
                                         + " did not look up the domain " + link.wanted + ": "
                                         + said.message + ".");
            // The domains there are, so that the right one can be named.
            std::string names;
            virDomainPtr *all = nullptr;
            const int n = api().virConnectListAllDomains(link.conn, &all, 0);
            for (int i = 0; i < n; ++i) {
                if (const char *name = api().virDomainGetName(all[i]))
                    names += (names.empty() ? "" : ", ") + std::string(name);
                api().virDomainFree(all[i]);
            }
            std::free(all);
            return dsk::fail(failure, Failure::Kind::NoAnswer,
                             "There is no libvirt domain named " + link.wanted + " at "
                                     + link.shownUri + " ("
                                     + (names.empty() ? "it has none" : "its domains: " + names)
                                     + "; virsh list --all lists them).");
        }
        link.dom = dom;
        char uuid[VIR_UUID_STRING_BUFLEN];
        if (api().virDomainGetUUIDString(dom, uuid) == 0)
            link.uuid = uuid;
        return true;
    }

    static void gone(Link &link, const Said &said, Failure &failure)
    {
        const char *name = link.dom ? api().virDomainGetName(link.dom) : nullptr;
        dsk::fail(failure, Failure::Kind::NoAnswer,
                  "The virtual machine does not answer: the libvirt domain "
                          + std::string(name ? name : "?") + " at " + link.shownUri + " has gone ("
                          + said.message + ").");
    }

    // Reads the domain's live XML: its floppy disk and what it holds.
    bool read(const std::string &xml, Failure &failure)
    {
        m_looked = false;
        m_shownUri = m_link->shownUri;
        m_uuid = m_link->uuid;
        m_doc.reset(api().xmlReadMemory(xml.data(), int(xml.size()), "domain.xml", nullptr,
                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        if (!m_doc)
            return dsk::fail(failure, Failure::Kind::Refused,
                             name() + " gave a description that is no XML.");
        const std::vector<Disk> disks = disksOf(m_doc.get());
        const Disk *found = nullptr;
        for (const Disk &d : disks) {
            if (!found && (m_target.empty() ? d.device == "floppy" : d.target == m_target))
                found = &d;
        }
        if (!found)
            return dsk::fail(failure, Failure::Kind::Refused,
                             name()
                                     + (m_target.empty()
                                                ? " has no floppy disk"
                                                : " has no disk with the target " + m_target)
                                     + " (its disks: " + listed(disks)
                                     + "). Give it a floppy drive in its settings (virt-manager: "
                                       "Add Hardware, Storage, device type Floppy device), then "
                                       "start it again.");
        if (found->device != "floppy")
            return dsk::fail(failure, Failure::Kind::Refused,
                             "The disk " + found->target + " of " + name() + " is a "
                                     + found->device + ", not a floppy disk (its disks: "
                                     + listed(disks) + "); the binding is for a floppy drive.");
        m_disk = *found;
        m_drive = MachineDrive();
        m_drive.name = m_disk.target;
        m_drive.inserted = !m_disk.source.empty();
        m_drive.image = m_disk.source;
        if (m_drive.inserted)
            m_drive.mode = m_disk.readOnly ? "read-only" : "writable";
        m_looked = true;
        return true;
    }

    // Whether the domain's QEMU can open the image: the folders on its way must let the user
    // it runs as pass, and the file be readable by it unless libvirt hands it over itself.
    bool canRead(const std::string &image, Failure &failure) const
    {
        User user = userOf(getuid(), getgid());
        bool relabel = false;
        if (!qemuUser(m_doc.get(), user, relabel))
            return true;
        const Reach r = vm::reach(image, user);
        if (r.err)
            return dsk::failCall(failure, "Cannot look at the image " + image, r.err);
        if (r.blocked.empty() && (relabel || r.readable))
            return true;
        std::string why, fix;
        if (!r.blocked.empty()) {
            for (const std::string &folder : r.blocked) {
                why += (why.empty() ? "" : "; ") + folder + " (" + describeAccess(folder) + ")";
                fix += " " + folder;
            }
            why = "may not pass the folder" + std::string(r.blocked.size() > 1 ? "s " : " ") + why;
            fix = "let it pass, as virt-manager offers to: setfacl -m u:" + user.name + ":x" + fix
                    + " (it may then go through, not list or read what is there)";
        } else {
            why = "may not read it (" + describeAccess(image) + ")";
            fix = "let it read the image: setfacl -m u:" + user.name + ":r " + image;
        }
        return dsk::fail(failure, Failure::Kind::Refused,
                         "The QEMU of " + name() + " runs as the user " + user.name + " ("
                                 + std::to_string(user.uid) + "), which could not open " + image
                                 + ": it " + why + ". Either " + fix
                                 + ", or give the drive a folder that user reaches (svdc.exe "
                                   "/create X: DIR, DIR outside folders closed to others). Its "
                                   "drive was left as it was.");
    }

    // Gives the floppy disk `image` (none: an eject) live, read-only and raw, then reads the
    // live XML again.
    bool change(const std::string &image, Failure &failure)
    {
        xmlNodePtr disk = api().xmlCopyNode(m_disk.node, 1);
        if (!disk)
            return dsk::fail(failure, Failure::Kind::Io, "Not enough memory", ENOMEM);
        api().xmlSetProp(disk, BAD_CAST "type", BAD_CAST "file");
        for (xmlNodePtr c = disk->children; c;) {
            xmlNodePtr next = c->next;
            if (named(c, "source") || named(c, "backingStore")) {
                api().xmlUnlinkNode(c);
                api().xmlFreeNode(c);
            }
            c = next;
        }
        xmlNodePtr driver = child(disk, "driver");
        if (!driver) {
            driver = api().xmlNewChild(disk, nullptr, BAD_CAST "driver", nullptr);
            api().xmlSetProp(driver, BAD_CAST "name", BAD_CAST "qemu");
        }
        api().xmlSetProp(driver, BAD_CAST "type", BAD_CAST "raw");
        if (!child(disk, "readonly"))
            api().xmlNewChild(disk, nullptr, BAD_CAST "readonly", nullptr);
        if (!image.empty()) {
            xmlNodePtr source = api().xmlNewChild(disk, nullptr, BAD_CAST "source", nullptr);
            api().xmlSetProp(source, BAD_CAST "file", BAD_CAST image.c_str());
        }
        xmlBufferPtr buffer = api().xmlBufferCreate();
        api().xmlNodeDump(buffer, m_doc.get(), disk, 0, 0);
        const std::string xml(reinterpret_cast<const char *>(api().xmlBufferContent(buffer)),
                              size_t(api().xmlBufferLength(buffer)));
        api().xmlBufferFree(buffer);
        api().xmlFreeNode(disk);
        m_looked = false;

        const std::string what = image.empty()
                ? "eject the diskette from its drive " + m_disk.target
                : "take the diskette " + image + " into its drive " + m_disk.target;
        const std::string from = name();
        const unsigned flags
                = VIR_DOMAIN_AFFECT_LIVE | (image.empty() ? VIR_DOMAIN_DEVICE_MODIFY_FORCE : 0);
        const std::shared_ptr<Exchange> x = start([xml, flags, what, from](Link &link,
                                                                           Exchange &e) {
            if (api().virDomainUpdateDeviceFlags(link.dom, xml.c_str(), flags) != 0) {
                const Said said = lastError();
                if (said.code == VIR_ERR_NO_DOMAIN || said.code == VIR_ERR_OPERATION_INVALID)
                    gone(link, said, e.failure);
                else
                    dsk::fail(e.failure, Failure::Kind::Refused,
                              from + " did not " + what + ": " + said.message + ".");
                if (e.failure.kind == Failure::Kind::Refused) {
                    // What it holds now, for the message.
                    Exchange after;
                    look(link, after);
                    e.xml = after.xml;
                }
                return;
            }
            look(link, e);
        });
        if (!wait(x))
            return noAnswer(failure);
        if (x->failure.kind == Failure::Kind::Refused) {
            Failure ignored;
            failure = x->failure;
            if (!x->xml.empty() && read(x->xml, ignored))
                failure.why += " Now " + describe(m_drive) + ".";
            return false;
        }
        if (x->failure.failed()) {
            failure = x->failure;
            return false;
        }
        return read(x->xml, failure);
    }

    std::string m_domain;
    std::string m_target;
    std::shared_ptr<Link> m_link;
    std::shared_ptr<Exchange> m_reaching; // the look reach() started, not yet read
    bool m_gone = false; // an exchange was given up at its deadline
    // The last look: the live XML, its floppy disk and what that holds.
    bool m_looked = false;
    XmlDoc m_doc;
    Disk m_disk;
    MachineDrive m_drive;
    std::string m_shownUri;
    std::string m_uuid;
    std::string m_recalledIdentity; // kept with the binding
};

} // namespace

std::unique_ptr<Machine> makeLibvirtMachine(const std::string &text, const std::string &target,
                                            Failure &failure)
{
    // A URI holds "://" ("qemu:///system", "qemu+ssh://host/system?keyfile=..."); the domain
    // follows its last '?'.
    std::string uri, domain = text;
    const size_t q = text.rfind('?');
    if (text.find("://") != std::string::npos) {
        if (q == std::string::npos || q + 1 == text.size() || q < text.find("://")) {
            dsk::fail(failure, Failure::Kind::Usage,
                      fat::quoted("libvirt:" + text)
                              + " names a connection but no domain: give libvirt:URI?DOMAIN, "
                                "such as libvirt:qemu:///system?os2.");
            return nullptr;
        }
        uri = text.substr(0, q);
        domain = text.substr(q + 1);
    }
    return std::make_unique<LibvirtMachine>(uri, domain, target);
}

} // namespace vm
