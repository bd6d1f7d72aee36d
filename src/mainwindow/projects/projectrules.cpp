/*
 * Works out what the window shows and accepts for projects and configurations from plain values,
 * two small files in a project or configuration folder, and callbacks that the caller supplies.
 * Project times come in through one callback and decide the fallback and the recent marks, while
 * the rows themselves are ordered by id. Unreadable folders travel as guids with a fixed prefix,
 * which is taken apart again when such a row is chosen. Name checks and name cleaning share one
 * pattern, so they agree on what a legal character is. File errors end as 0 or false, not as
 * exceptions.
 */
#include "mainwindow/projects/projectrules.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/digest.h"
#include "services/files/fileio.h"
#include "services/ini.h"
#include "services/logging.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace fs = std::filesystem;

namespace qs::window {

std::vector<ProjectRow> unreadableRows(const std::vector<ProjectProblem>& problems)
{
    std::vector<ProjectRow> out;
    // The whole path goes into the guid, so folders with the same last name stay distinct and
    // unreadableReason can recover the folder from the guid alone.
    for (const auto& p : problems)
        out.push_back({p.folder.filename().string(), kUnreadableGuid + p.folder.string(), false, "#808080"});
    return out;
}

std::optional<std::string> unreadableReason(const std::vector<ProjectProblem>& problems, const std::string& guid)
{
    if (guid.rfind(kUnreadableGuid, 0) != 0)
        return std::nullopt;
    const fs::path folder = guid.substr(std::string_view(kUnreadableGuid).size());
    for (const auto& p : problems)
        if (p.folder == folder)
            return p.str();
    return std::nullopt;
}

ProjectRows projectRows(const std::vector<ProjectDir>& projects,
                        const std::function<std::int64_t(const ProjectDir&)>& mtime)
{
    ProjectRows out;
    std::vector<std::int64_t> times;
    // Each time is read once, before sorting, so the comparison stays consistent even if a stamp
    // is written meanwhile.
    times.reserve(projects.size());
    for (const auto& p : projects)
        times.push_back(mtime(p));
    std::vector<std::size_t> order(projects.size());
    std::iota(order.begin(), order.end(), 0);
    // Newest first; equal times keep the given order, so with no stamps at all the fallback is the
    // first project.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return times[a] > times[b]; });
    if (!order.empty())
        out.fallback = projects[order.front()];
    std::vector<bool> recent(projects.size(), false);
    if (projects.size() > 10) {
        // Ten projects or fewer mark none, 25 mark two, 100 or more mark ten. A project without a
        // stamp (time 0) stays unmarked even within that number.
        const std::size_t n = std::min<std::size_t>(projects.size() / 10, 10);
        for (std::size_t i = 0; i < n && i < order.size(); ++i)
            if (times[order[i]] != 0)
                recent[order[i]] = true;
    }
    // The list is in order of the lower-case id already; a stable sort keeps
    // it so for any other order given.
    std::vector<std::size_t> byId(projects.size());
    std::iota(byId.begin(), byId.end(), 0);
    std::stable_sort(byId.begin(), byId.end(), [&](std::size_t a, std::size_t b) {
        return inkstave::asciiLower(projects[a].prjid) < inkstave::asciiLower(projects[b].prjid);
    });
    for (std::size_t i : byId) {
        const auto& p = projects[i];
        ProjectRow r{p.prjid, p.guid, recent[i], "#000000"};
        if (p.path.string().find(kWriteableTreeName) != std::string::npos)
            r.colour = "#800080";
        else if (recent[i])
            r.colour = "#00008B";
        out.rows.push_back(std::move(r));
    }
    const int rows = static_cast<int>(out.rows.size()) + 1;
    // 13 projects and the import row make 14 rows and one column; 39 projects make 40 rows, and 40
    // / 16 + 1 gives 3.
    out.wrapWidth = rows <= 14 ? 1 : rows / 16 + 1;
    return out;
}

std::int64_t uniqueIdTime(const fs::path& prjdir)
{
    std::error_code ec;
    const auto t = fs::last_write_time(prjdir / "unique.id", ec);
    if (ec)
        return 0;
    const auto sys = std::chrono::file_clock::to_sys(t);
    // At least 1, since 0 is kept for a stamp that cannot be read.
    return std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count());
}

namespace {

const inkstave::Regex& badNameChars()
{
    static const inkstave::Regex re(R"([^-\w()])");
    return re;
}

} // namespace

NameCheck checkNewName(const std::string& name, const std::function<bool(const std::string&)>& exists)
{
    // An empty name has no bad character and so reaches the next test. The callback is asked last,
    // and thus sees only non-empty names of legal characters, which projectIdTaken joins to a
    // folder path.
    if (badNameChars().search(name))
        return NameCheck::BadCharacters;
    if (name.empty())
        return NameCheck::Empty;
    if (exists && exists(name))
        return NameCheck::Exists;
    return NameCheck::Ok;
}

std::string nameCheckMessage(NameCheck c, bool config)
{
    switch (c) {
    case NameCheck::BadCharacters:
        return "Do not use spaces or special characters";
    case NameCheck::Exists:
        return config ? "That Configuration already exists.\nUse another name."
                      : "That Project already exists.\nUse another name.";
    default:
        return "";
    }
}

std::string nextFreeProjectId(std::string id, const std::function<bool(const std::string&)>& exists)
{
    // Each step makes the id longer or its last number larger, so the loop
    // ends once the ids run past those that exist.
    while (!id.empty() && exists(id)) {
        // With "AB9" taken the next try is "AB10", then "AB11"; "AB" becomes "AB1".
        const char last = id.back();
        if (last >= '0' && last <= '9') {
            id.pop_back();
            id += std::to_string(last - '0' + 1);
        } else
            id += "1";
    }
    return id;
}

std::string cleanConfigName(const std::string& name)
{
    // The result may be empty, but checkNewName never finds a bad character in it.
    return badNameChars().sub("", name);
}

std::string lockDigest(const std::string& password)
{
    return md5Base64(password);
}

bool lockOpens(const std::string& stored, const std::string& password)
{
    return !stored.empty() && stored == lockDigest(password);
}

int copyGridColumns(int rows)
{
    if (rows > 70)
        return 5;
    // 10 rows give 3.98, cut to 3; zero rows give 0, raised to 1.
    return std::max(1, static_cast<int>(std::pow(static_cast<double>(rows), 0.6)));
}

std::string uniqueIdStamp(std::time_t when, int micros)
{
    std::tm tm{};
    localtime_r(&when, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::string out = std::string("quireset-") + buf;
    if (micros > 0) {
        char frac[16];
        // Padded to six digits: 42 microseconds must read ".000042", not ".42".
        std::snprintf(frac, sizeof frac, ".%06d", micros);
        out += frac;
    }
    return out;
}

bool writeUniqueId(const fs::path& prjdir)
{
    const auto now = std::chrono::system_clock::now();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    try {
        writeFileAtomic(prjdir / "unique.id",
                        uniqueIdStamp(std::chrono::system_clock::to_time_t(now), static_cast<int>(us)));
        return true;
    } catch (const std::exception& e) {
        QS_LOG(logging::getLogger("window"), logging::WARNING)
            << "Cannot stamp " << (prjdir / "unique.id").string() << ": " << e.what();
        return false;
    }
}

bool configFolderLocked(const fs::path& cfgdir)
{
    std::error_code ec;
    const fs::path f = cfgdir / "quireset.cfg";
    if (!fs::is_regular_file(f, ec))
        return false;
    IniFile ini;
    try {
        ini.readFile(f);
    } catch (const std::exception& e) {
        QS_LOG(logging::getLogger("window"), logging::WARNING) << "Cannot read " << f.string() << ": " << e.what();
        return false;
    }
    return !ini.get("config", "pwd", "").empty();
}

} // namespace qs::window
