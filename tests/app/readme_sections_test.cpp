// SPDX-License-Identifier: GPL-3.0-or-later
// Every README section the program's texts send the user to (a tip's
// "see \"Wire and flash the board\" in the README") is there: a heading of
// README.md, or of a page under docs/ that README.md links to. And every
// relative link of README.md and of the pages under docs/ leads to a file of
// the tree, and a link's "#anchor" to a heading of the page it names, as a
// Markdown viewer makes anchors of headings.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The page without its fenced code blocks, where hashes are not headings
// and brackets not links; with `spans`, without its inline code either.
std::string prose(const std::string& page, bool spans)
{
    std::string kept;
    bool fenced = false;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos && line.compare(first, 3, "```") == 0) {
            fenced = !fenced;
            kept += '\n';
            continue;
        }
        if (!fenced)
            kept += spans ? std::regex_replace(line, std::regex("`[^`]*`"), "code") : line;
        kept += '\n';
    }
    return kept;
}

// The headings of a Markdown page in their order, without their marks.
std::vector<std::string> heading_list(const std::string& page)
{
    std::vector<std::string> found;
    static const std::regex heading(R"(^#{1,6}[ \t]+(.*?)[ \t#]*$)");
    std::istringstream lines(prose(page, false));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, heading))
            found.push_back(m[1]);
    }
    return found;
}

std::set<std::string> headings(const std::string& page)
{
    const std::vector<std::string> found = heading_list(page);
    return {found.begin(), found.end()};
}

// The sections named in the sources under `dirs`, as their texts name them:
// a quoted name, then "in the README" (the quotes escaped in C++ strings).
std::set<std::string> named_sections(const fs::path& root, const std::vector<const char*>& dirs)
{
    std::set<std::string> names;
    static const std::regex named(R"re(\\?"([^"\\]+)\\?" in the README)re");
    for (const char* dir : dirs) {
        for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            const std::string text = read_whole(entry.path());
            for (auto m = std::sregex_iterator(text.begin(), text.end(), named); m != std::sregex_iterator(); ++m)
                names.insert((*m)[1]);
        }
    }
    return names;
}

TEST(ReadmeSections, EverySectionTheProgramNamesIsThere)
{
    const fs::path root = ZARVO_SOURCE_DIR;
    const std::string readme = read_whole(root / "README.md");
    ASSERT_FALSE(readme.empty());
    std::set<std::string> sections = headings(readme);
    // The pages under docs/ that the README links to count as its own.
    static const std::regex link(R"(\]\((docs/[^)#]+\.md)[^)]*\))");
    for (auto m = std::sregex_iterator(readme.begin(), readme.end(), link); m != std::sregex_iterator(); ++m) {
        const std::string page = read_whole(root / (*m)[1].str());
        EXPECT_FALSE(page.empty()) << "the README links to " << (*m)[1] << ", which is not there";
        const std::set<std::string> more = headings(page);
        sections.insert(more.begin(), more.end());
    }

    const std::set<std::string> named = named_sections(root, {"app", "link", "calib", "aim", "vision", "tools/rig"});
    // The texts do name some (a failed Connect's tip does).
    ASSERT_FALSE(named.empty());
    for (const std::string& name : named)
        EXPECT_EQ(sections.count(name), 1u)
            << "a text names the README section \"" << name << "\", which neither README.md nor a page it links to has";
}

// A heading's anchor: lower case, without punctuation, blanks as hyphens.
std::string anchor_of(const std::string& heading)
{
    std::string anchor;
    for (const char c : heading) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_' || u >= 0x80)
            anchor += static_cast<char>(std::tolower(u));
        else if (c == ' ')
            anchor += '-';
    }
    return anchor;
}

// The anchors of a page's headings; a repeated heading's get "-1", "-2"...
std::set<std::string> anchors(const std::string& page)
{
    std::set<std::string> found;
    std::map<std::string, int> seen;
    for (const std::string& heading : heading_list(page)) {
        const std::string anchor = anchor_of(heading);
        const int n = seen[anchor]++;
        found.insert(n == 0 ? anchor : anchor + "-" + std::to_string(n));
    }
    return found;
}

struct Page {
    fs::path path;  // relative to the top of the tree
    std::string text;
};

// What is wrong with each relative link of `page`, one line each. `exists`
// says whether a path relative to the top of the tree names a file, `read`
// gives the text of a Markdown page there.
std::vector<std::string> broken_links(const Page& page, const std::function<bool(const fs::path&)>& exists,
                                      const std::function<std::string(const fs::path&)>& read)
{
    std::vector<std::string> faults;
    static const std::regex link(R"(\]\(([^)\s]+)(?:\s+"[^"]*")?\))");
    const std::string text = prose(page.text, true);
    for (auto m = std::sregex_iterator(text.begin(), text.end(), link); m != std::sregex_iterator(); ++m) {
        const std::string target = (*m)[1];
        if (target.rfind("http:", 0) == 0 || target.rfind("https:", 0) == 0 || target.rfind("mailto:", 0) == 0)
            continue;
        const std::size_t hash = target.find('#');
        const std::string file = target.substr(0, hash);
        const fs::path resolved = file.empty() ? page.path : (page.path.parent_path() / file).lexically_normal();
        if (!file.empty() && (resolved.empty() || *resolved.begin() == ".." || !exists(resolved))) {
            faults.push_back(page.path.string() + " links " + target + ": no file " + resolved.string());
            continue;
        }
        if (hash == std::string::npos)
            continue;
        const std::string anchor = target.substr(hash + 1);
        if (resolved.extension() != ".md" || anchors(read(resolved)).count(anchor) == 0)
            faults.push_back(page.path.string() + " links " + target + ": " + resolved.string() + " has no heading #" +
                             anchor);
    }
    return faults;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(DocLinks, HeadingsGiveTheAnchorsAViewerMakes)
{
    const std::set<std::string> found = anchors("# Zarvo Tracker\n"
                                                "## Wire and flash the board\n"
                                                "### Find the board's port\n"
                                                "### The `code` file\n"
                                                "## Tracking on a real camera: the camera's delay\n"
                                                "## Tests\n"
                                                "## Tests\n"
                                                "```sh\n# not a heading\n```\n");
    const std::set<std::string> expected = {"zarvo-tracker",
                                            "wire-and-flash-the-board",
                                            "find-the-boards-port",
                                            "the-code-file",
                                            "tracking-on-a-real-camera-the-cameras-delay",
                                            "tests",
                                            "tests-1"};
    EXPECT_EQ(found, expected);
}

// A small tree: one page of each kind of link, good and broken.
TEST(DocLinks, FindsEachKindOfBrokenLink)
{
    const std::map<fs::path, std::string> tree = {
        {"README.md", "# Top\n## Quick start\n"},
        {"docs/a.md", "# A page\n## Its part\n"},
        {"docs/shot.png", ""},
        {"LICENSE", ""},
    };
    auto exists = [&](const fs::path& p) { return tree.count(p) == 1; };
    auto read = [&](const fs::path& p) { return tree.count(p) ? tree.at(p) : std::string(); };

    struct Case {
        const char* text;
        const char* fault;  // a part of the one fault expected, or null for none
    };
    const Case cases[] = {
        {"[a](a.md) [b](a.md#its-part) [c](#here)\n# Here\n", nullptr},
        {"![shot](shot.png) [top](../README.md#quick-start) [l](../LICENSE)", nullptr},
        {"[web](https://example.org/x.md) [mail](mailto:someone@example.org)", nullptr},
        {"`[not a link](gone.md)` and\n```\n[nor this](gone.md)\n```\n", nullptr},
        {"[gone](gone.md)", "no file docs/gone.md"},
        {"[from the top](docs/a.md)", "no file docs/docs/a.md"},
        {"[out](../../outside.md)", "no file"},
        {"[part](a.md#no-such-part)", "docs/a.md has no heading #no-such-part"},
        {"[here](#nowhere)\n# Somewhere\n", "has no heading #nowhere"},
        {"[anchor in a picture](shot.png#x)", "has no heading #x"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> faults = broken_links({"docs/page.md", c.text}, exists, [&](const fs::path& p) {
            return p == "docs/page.md" ? std::string(c.text) : read(p);
        });
        if (c.fault == nullptr) {
            EXPECT_TRUE(faults.empty()) << c.text << "\n" << joined(faults);
        } else {
            ASSERT_EQ(faults.size(), 1u) << c.text << "\n" << joined(faults);
            EXPECT_NE(faults[0].find(c.fault), std::string::npos) << c.text << "\n" << faults[0];
        }
    }
}

TEST(DocLinks, EveryRelativeLinkOfTheReadmeAndTheDocsResolves)
{
    const fs::path root = ZARVO_SOURCE_DIR;
    std::vector<Page> pages = {{"README.md", read_whole(root / "README.md")}};
    for (const auto& entry : fs::directory_iterator(root / "docs"))
        if (entry.is_regular_file() && entry.path().extension() == ".md")
            pages.push_back({fs::path("docs") / entry.path().filename(), read_whole(entry.path())});
    ASSERT_FALSE(pages[0].text.empty());
    ASSERT_GT(pages.size(), 1u) << "no page under docs/";

    auto exists = [&](const fs::path& p) { return fs::is_regular_file(root / p); };
    auto read = [&](const fs::path& p) { return read_whole(root / p); };
    for (const Page& page : pages) {
        const std::vector<std::string> faults = broken_links(page, exists, read);
        EXPECT_TRUE(faults.empty()) << joined(faults);
    }
}

}  // namespace
