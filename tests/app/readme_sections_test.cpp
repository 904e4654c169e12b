// SPDX-License-Identifier: GPL-3.0-or-later
// Every README section the program's texts send the user to (a tip's
// "see \"Wire and flash the board\" in the README") is there: a heading of
// README.md, or of a page under docs/ that README.md links to.
#include <filesystem>
#include <fstream>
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

// The headings of a Markdown page, without their marks.
std::set<std::string> headings(const std::string& page)
{
    std::set<std::string> found;
    static const std::regex heading(R"(^#{1,6}[ \t]+(.*?)[ \t#]*$)");
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, heading))
            found.insert(m[1]);
    }
    return found;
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

}  // namespace
