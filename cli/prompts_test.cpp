#include "cli/prompts.h"

#include <gtest/gtest.h>

#include "core/logging/redact.h"
#include "core/recovery_words.h"
#include "tests/support/fake_console.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tempdir.h"

namespace brimlo::cli {
namespace {

using testing::ScopedEnv;
using testing::ScopedFakeConsole;
using testing::TempDir;

constexpr const char* kVar = "BRIMLO_TEST_SECRET";

std::string secret_or_error(const std::optional<std::filesystem::path>& file, bool pipe_ok) {
  auto s = secret_input(file, kVar, "Secret: ", pipe_ok);
  return s ? std::string(s->view()) : "error: " + s.error().full();
}

TEST(SecretInput, FirstSourceThatApplies) {
  TempDir dir;
  auto file = dir.write("s.txt", "  from-file-secret \n");
  auto blank = dir.write("blank.txt", "\n");
  ScopedFakeConsole con;
  ScopedEnv var(kVar, " from-env-secret ");
  EXPECT_EQ(secret_or_error(file, true), "from-file-secret");
  EXPECT_EQ(secret_or_error(blank, true), "error: the secret is empty");
  EXPECT_EQ(secret_or_error(dir.path() / "missing", true).rfind("error: read " + (dir.path() / "missing").string() + ": ", 0), 0u);
  EXPECT_EQ(secret_or_error(std::nullopt, true), "from-env-secret");
  // A blank variable is skipped: the pipe, then the prompt, then nothing.
  ScopedEnv blank_var(kVar, "   ");
  con.fake.piped = "\n piped-secret-value \n" + std::string(70000, 'x');
  EXPECT_EQ(secret_or_error(std::nullopt, true), "piped-secret-value \n" + std::string(65536 - 22, 'x'));
  EXPECT_EQ(secret_or_error(std::nullopt, false),
            "error: no secret given: set BRIMLO_TEST_SECRET, or pass a file, or run from a terminal to be asked");
  con.fake.terminal = true;
  con.fake.answers = {" typed-secret ", "  "};
  EXPECT_EQ(secret_or_error(std::nullopt, true), "typed-secret");
  EXPECT_EQ(con.fake.prompts, std::vector<std::string>{"Secret: "});
  EXPECT_EQ(secret_or_error(std::nullopt, true), "error: the secret is empty");
  EXPECT_EQ(secret_or_error(std::nullopt, true), "error: read the secret: end of input");
  // What was returned is hidden from the log.
  EXPECT_EQ(std::string(logging::redact::scrub("x typed-secret y").view()), "x [redacted] y");
}

TEST(SecretLines, FilesPromptsAndPipe) {
  TempDir dir;
  auto a = dir.write("a", "1: one\r\n\n  2: two  ");
  auto b = dir.write("b", "3: three\n");
  ScopedFakeConsole con;
  auto texts = [](const Result<std::vector<SecretString>>& r) {
    std::vector<std::string> out;
    for (const auto& s : r.value()) out.emplace_back(s.view());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(texts(secret_lines({a, b})), (V{"1: one", "2: two", "3: three"}));
  con.fake.piped = "x\n\n y \n";
  EXPECT_EQ(texts(secret_lines({})), (V{"x", "y"}));
  con.fake.terminal = true;
  con.fake.answers = {"1: a", " 2: b ", " ", "never read"};
  EXPECT_EQ(texts(secret_lines({})), (V{"1: a", "2: b"}));
  EXPECT_EQ(con.fake.prompts.size(), 3u);
  con.fake.answers.clear();
  EXPECT_EQ(secret_lines({}).error().full(), "read a share: end of input");
}

TEST(Confirm, OnlyTheFourYesesOnATerminal) {
  ScopedFakeConsole con;
  con.fake.answers = {"y"};
  EXPECT_FALSE(*confirm("Go?"));
  EXPECT_EQ(con.fake.err_text, "");  // not asked without a terminal
  EXPECT_EQ(con.fake.answers.size(), 1u);
  con.fake.terminal = true;
  con.fake.answers = {"y", " y ", "Y", "yes", "Yes", "YES", "", "no", "yes please"};
  std::vector<bool> got;
  while (!con.fake.answers.empty()) got.push_back(*confirm("Go?"));
  EXPECT_EQ(got, (std::vector<bool>{true, true, true, true, true, false, false, false, false}));
  EXPECT_EQ(con.fake.err_text.substr(0, 18), "Go? [y/N] Go? [y/N");
  // The six-word question is asked even without a terminal.
  con.fake.terminal = false;
  con.fake.err_text.clear();
  con.fake.answers = {"yes"};
  EXPECT_TRUE(*ask_stdin());
  EXPECT_EQ(con.fake.err_text, "Do the six words match? [y/N] ");
}

TEST(VaultKey, HexOrRecoveryWords) {
  const std::string zero_words =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon art";
  const std::string legal =
      "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal winner "
      "thank year wave sausage worth title";
  struct Case {
    std::string text;
    std::string want;
  };
  std::vector<Case> cases = {
      {" " + std::string(64, 'A') + "\n", std::string(64, 'a')},
      {zero_words, std::string(64, '0')},
      {"  LEGAL\twinner  " + legal.substr(13) + " ", [] { std::string s; for (int i = 0; i < 32; ++i) s += "7f"; return s; }()},
      {"zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote",
       std::string(64, 'f')},
      {std::string(63, 'a'),
       "error: this is neither 64 hex digits nor 24 recovery words: these words are not a valid recovery phrase: "
       "mnemonic has an invalid word count: 1. Word count must be 12, 15, 18, 21, or 24"},
      {zero_words.substr(0, zero_words.size() - 3) + "zoo",
       "error: this is neither 64 hex digits nor 24 recovery words: these words are not a valid recovery phrase: "
       "the mnemonic has an invalid checksum"},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon aband",
       "error: this is neither 64 hex digits nor 24 recovery words: these words are not a valid recovery phrase: "
       "mnemonic contains an unknown word (word 11)"},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
       "error: this is neither 64 hex digits nor 24 recovery words: the phrase must have 24 words"},
  };
  for (const auto& c : cases) {
    auto key = vault_key_from_text(c.text);
    EXPECT_EQ(key ? std::string(key->view()) : "error: " + key.error().full(), c.want) << c.text;
  }
}

TEST(UrlEscape, QueryValues) {
  EXPECT_EQ(url_escape("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(urlencode("a b/c"), "a%20b/c");
  EXPECT_EQ(url_escape("Az09-._~"), "Az09-._~");
  EXPECT_EQ(urlencode("é?&="), "%C3%A9%3F%26%3D");
}

}  // namespace
}  // namespace brimlo::cli
