// The manual page and the bash completion that are installed with zuget
// cover every option the help text lists.

#include "options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const std::string kToolDir = std::string(ZU_TEST_SOURCE_DIR) + "/../tools/zuget";

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Every "--name" and "-x" option that --help shows.
std::set<std::string> HelpOptions() {
  std::set<std::string> names;
  const std::string help = zuget::HelpText();
  for (std::size_t at = help.find('-'); at != std::string::npos; at = help.find('-', at + 1)) {
    if (at > 0 && help[at - 1] != ' ' && help[at - 1] != '(') continue;
    std::size_t end = at + 1;
    if (end < help.size() && help[end] == '-') ++end;
    while (end < help.size() && (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
    const std::string name = help.substr(at, end - at);
    const bool longName = name.size() > 3 && name[1] == '-';
    const bool shortName = name.size() == 2 && std::isalpha(static_cast<unsigned char>(name[1]));
    if (longName || shortName) names.insert(name);
  }
  return names;
}

std::string RoffEscaped(const std::string& option) {
  std::string out;
  for (char c : option) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

std::string RunShell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The manual page names every option of the help text, and groff reads it without a warning.
TEST(ZugetDocsTest, ManualPageCoversEveryOption) {
  const std::string page = ReadText(kToolDir + "/zuget.1");
  ASSERT_FALSE(page.empty());
  const std::set<std::string> options = HelpOptions();
  EXPECT_GE(options.size(), 29u);
  for (const std::string& option : options) EXPECT_NE(page.find(RoffEscaped(option)), std::string::npos) << option;
  for (int status = 0; status <= 11; ++status)
    EXPECT_NE(page.find(".B " + std::to_string(status) + "\n"), std::string::npos) << status;
  if (access("/usr/bin/groff", X_OK) == 0) {
    const std::string warnings = RunShell("groff -man -ww -z '" + kToolDir + "/zuget.1' 2>&1");
    EXPECT_EQ(warnings, "");
  }
}

// The completion offers every option of the help text and completes a prefix to the one option it starts.
TEST(ZugetDocsTest, BashCompletionCoversEveryOption) {
  const std::string script = kToolDir + "/zuget.bash";
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  const std::string all = RunShell("bash -c 'source \"" + script +
                              "\"; COMP_WORDS=(zuget -); COMP_CWORD=1; _zuget; printf \"%s\\n\" \"${COMPREPLY[@]}\"'");
  std::set<std::string> offered;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) offered.insert(line);
  EXPECT_EQ(offered, HelpOptions());
  EXPECT_EQ(RunShell("bash -c 'source \"" + script +
                "\"; COMP_WORDS=(zuget --max-r); COMP_CWORD=1; _zuget; printf \"%s\\n\" \"${COMPREPLY[@]}\"'"),
            "--max-redirs\n");
}

}  // namespace
