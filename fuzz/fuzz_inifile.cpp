// The settings store on any bytes: what it reads matches a plain model of the file format, a save
// writes what the model writes, and the saved file reads back as the same data. A few entry names
// cannot survive a save (an indented comment sign or "[" comes back in the first column, as a
// comment or a header); with those, the first save normalises and the second must not change it.

#include "platform/classlib/tasciiinifile.h"
#include "support_fuzz.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The length of the character that starts at text[i]: a UTF-8 lead byte with the continuation
// bytes that follow it (as many as the lead asks for, fewer where they stop), else one byte.
size_t characterAt(const std::string &text, size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t want = lead >= 0xF0 && lead <= 0xF4 ? 3
            : lead >= 0xE0 && lead <= 0xEF           ? 2
            : lead >= 0xC2 && lead <= 0xDF           ? 1
                                                     : 0;
    size_t n = 1;
    while (n <= want && i + n < text.size()
           && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

size_t characters(const std::string &text)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); i += characterAt(text, i))
        ++count;
    return count;
}

// A line as the format reads it: its first 255 characters.
std::string cut(const std::string &line)
{
    size_t i = 0;
    for (int count = 0; count < 255 && i < line.size(); ++count)
        i += characterAt(line, i);
    return line.substr(0, i);
}

// The format, written out as plainly as possible, on bytes.
struct Model
{
    struct Entry
    {
        std::string name, value;
        bool operator==(const Entry &) const = default;
    };
    struct Section
    {
        std::string name;
        std::vector<Entry> entries;
        bool operator==(const Section &) const = default;
    };
    std::vector<Section> sections;

    static bool sameName(const std::string &a, const std::string &b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
            if (lower(a[i]) != lower(b[i]))
                return false;
        }
        return true;
    }

    static std::string trim(const std::string &s)
    {
        const size_t b = s.find_first_not_of(' ');
        if (b == std::string::npos)
            return {};
        return s.substr(b, s.find_last_not_of(' ') - b + 1);
    }

    Section *find(const std::string &name)
    {
        for (Section &s : sections) {
            if (sameName(s.name, name))
                return &s;
        }
        return nullptr;
    }

    Section &section(const std::string &name)
    {
        if (Section *s = find(name))
            return *s;
        sections.push_back({name, {}});
        return sections.back();
    }

    void addLine(const std::string &line, std::string &current)
    {
        if (line.empty())
            return;
        if (line[0] == '[') {
            const size_t close = line.find(']', 1);
            current = close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
            section(current);
            return;
        }
        if (line[0] == '#' || line[0] == '%' || line[0] == ';')
            return;
        const size_t eq = line.find('=');
        Entry e;
        if (eq == std::string::npos) {
            e.name = trim(line);
        } else {
            e.name = trim(line.substr(0, eq));
            e.value = trim(line.substr(eq + 1));
        }
        section(current).entries.push_back(e);
    }

    static Model parse(const std::string &text)
    {
        Model m;
        std::string current; // the unnamed section until the first header
        std::string line;
        for (const char c : text) {
            if (c == 0x1A)
                break;
            if (c == '\r' || c == '\n') {
                m.addLine(cut(line), current);
                line.clear();
            } else {
                line += c;
            }
        }
        m.addLine(cut(line), current);
        return m;
    }

    const std::string *value(const std::string &sec, const std::string &key)
    {
        Section *s = find(sec);
        if (!s)
            return nullptr;
        for (const Entry &e : s->entries) {
            if (sameName(e.name, key))
                return &e.value;
        }
        return nullptr;
    }

    void write(const std::string &sec, const std::string &key, const std::string &value)
    {
        Section &s = section(sec);
        for (Entry &e : s.entries) {
            if (sameName(e.name, key)) {
                e.value = value;
                return;
            }
        }
        s.entries.push_back({key, value});
    }

    std::string serialize() const
    {
        std::string out;
        for (const Section &s : sections) {
            // The unnamed section needs its header "[]" only after another section, and an
            // empty one is left out.
            if (s.name.empty() && s.entries.empty())
                continue;
            if (!s.name.empty() || !out.empty())
                out += "[" + s.name + "]\r\n\r\n";
            for (const Entry &e : s.entries)
                out += e.name + "=" + e.value + "\r\n";
            out += "\r\n";
        }
        return out;
    }

    // What a save keeps: an empty unnamed section is not written.
    std::vector<Section> data() const
    {
        std::vector<Section> kept;
        for (const Section &s : sections) {
            if (!s.name.empty() || !s.entries.empty())
                kept.push_back(s);
        }
        return kept;
    }

    // Names that a save writes back in a form that reads as something else.
    bool stable() const
    {
        for (const Section &s : sections) {
            for (const Entry &e : s.entries) {
                if (!e.name.empty()
                    && (e.name[0] == '#' || e.name[0] == '%' || e.name[0] == ';'
                        || e.name[0] == '['))
                    return false;
            }
        }
        return true;
    }
};

QString latin1(const std::string &s)
{
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

std::string bytes(const QString &s)
{
    const QByteArray b = s.toLatin1();
    return std::string(b.constData(), size_t(b.size()));
}

QString g_path;

void writeFile(const std::string &text)
{
    QFile f(g_path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || f.write(text.data(), qint64(text.size())) != qint64(text.size()))
        fuzz::fail("cannot write the input file");
}

std::string readFile()
{
    QFile f(g_path);
    if (!f.open(QIODevice::ReadOnly))
        fuzz::fail("the saved file cannot be read");
    const QByteArray b = f.readAll();
    return std::string(b.constData(), size_t(b.size()));
}

// Every name the model holds reads as the model's first value of that name, and a name it does
// not hold reads as the default.
void checkReads(const TAsciiIniFile &ini, Model &model)
{
    // No stored text holds a line end, so this default is never a value.
    const QString missing = QStringLiteral("\n");
    auto probe = [&](const std::string &sec, const std::string &key) {
        const std::string *want = model.value(sec, key);
        const QString got = ini.ReadText(latin1(sec), latin1(key), missing);
        if (want)
            fuzz::check(got != missing && bytes(got) == *want,
                        "a read differs from the format's rules");
        else
            fuzz::check(got == missing, "a name the file does not hold reads as a value");
    };
    for (const Model::Section &s : model.sections) {
        for (const Model::Entry &e : s.entries) {
            probe(s.name, e.name);
            // Names are cut at 255 characters when looked up.
            if (characters(e.name) < 255)
                probe(s.name, e.name + "x");
        }
        if (characters(s.name) < 255)
            probe(s.name + "x", "x");
    }
    for (const char *key : {"ShowHint", "VDrive", "LastPath", "Pos_BOTTOM", "Pos_LEFT"})
        probe("Settings", key);
    probe("", "k");
}

// The program's start and end: read the five settings, write them back, save.
std::string loadAndSave(Model &model)
{
    const QString S = QStringLiteral("Settings");
    TAsciiIniFile ini(g_path);
    checkReads(ini, model);
    const bool hint = ini.ReadFlag(S, QStringLiteral("ShowHint"), true);
    const int32_t bottom = ini.ReadNumber(S, QStringLiteral("Pos_BOTTOM"), 0);
    const int32_t left = ini.ReadNumber(S, QStringLiteral("Pos_LEFT"), 0);
    const QString drive = ini.ReadText(S, QStringLiteral("VDrive"), QStringLiteral("C:"));
    const QString last = ini.ReadText(S, QStringLiteral("LastPath"), QString());

    const std::pair<const char *, QString> writes[] = {
            {"ShowHint", hint ? QStringLiteral("True") : QStringLiteral("False")},
            {"VDrive", drive},
            {"LastPath", last},
            {"Pos_BOTTOM", QString::number(bottom)},
            {"Pos_LEFT", QString::number(left)},
    };
    for (const auto &[key, value] : writes) {
        ini.WriteText(S, QLatin1String(key), value);
        model.write("Settings", key, bytes(value));
    }
    ini.Close();
    const std::string saved = readFile();
    fuzz::check(saved == model.serialize(), "the save differs from the format's rules");
    return saved;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        fuzz::fail("no temporary directory");
    g_path = dir.filePath(QStringLiteral("Pakmule.ini"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    writeFile(input);

    Model first = Model::parse(input);
    const bool stable = first.stable();
    const std::string saved1 = loadAndSave(first);

    Model second = Model::parse(saved1);
    if (stable)
        fuzz::check(second.data() == first.data(), "the saved file reads as other data");
    const std::string saved2 = loadAndSave(second);
    if (stable) {
        fuzz::check(saved2 == saved1, "a second save changed the file");
        return 0;
    }
    Model third = Model::parse(saved2);
    const std::string saved3 = loadAndSave(third);
    fuzz::check(saved3 == saved2, "a third save changed the normalised file");
    return 0;
}
