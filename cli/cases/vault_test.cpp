// `init`, `unlock` and `join`: the real program for what a person sees, and the
// cases called directly for the order of their questions.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cli/cases/cases.h"
#include "cli/cases/join_storage.h"
#include "core/engine/engine.h"
#include "core/env/process.h"
#include "core/json.h"
#include "core/recovery_words.h"
#include "core/storage_spec.h"
#include "tests/support/engine_home.h"
#include "tests/support/fake_console.h"
#include "tests/support/kit_words.h"
#include "tests/support/loopback_http.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tempdir.h"
#include "tests/support/unlock_service.h"

namespace brimlo::cli::cases {
namespace {

namespace fs = std::filesystem;
using testing::EngineHome;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kPass = "a passphrase long enough";

env::Output brimlo(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                   std::string stdin_data = "") {
  env::Command cmd;
  cmd.program = BRIMLO_BINARY;
  cmd.args = std::move(args);
  cmd.set_env = std::move(env);
  cmd.set_env.emplace("BRIMLO_NO_INSTALL", "1");
  cmd.stdin_data = std::move(stdin_data);
  cmd.timeout = std::chrono::minutes(5);
  for (const char* name : {"BRIMLO_PASSPHRASE", "BRIMLO_VAULT_KEY", "BRIMLO_RECOVERY_WORDS", "BRIMLO_S3_SECRET"})
    if (!cmd.set_env.contains(name)) cmd.unset_env.emplace_back(name);
  auto out = env::run(cmd);
  EXPECT_TRUE(out.ok());
  return out ? *out : env::Output{};
}

std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(VaultInit, JsonLineHoldsTheKeyAndAKitThatRebuildsIt) {
  TempDir dir;
  const std::string home = (dir.path() / "home").string();
  auto got = brimlo({"--home", home, "--json", "init", "--name", "Desk"}, {{"BRIMLO_PASSPHRASE", kPass}});
  ASSERT_EQ(got.exit_code, 0) << got.err;
  ASSERT_TRUE(got.out.ends_with("}\n"));
  EXPECT_EQ(got.out.find('\n'), got.out.size() - 1) << "one line: " << got.out;
  auto v = json::parse(got.out);
  ASSERT_TRUE(v.ok()) << v.error().full();
  EXPECT_EQ(keys_of(*v), (std::vector<std::string>{"device_id", "kit", "vault_id", "vault_key"}));
  const std::string key = (*v)["vault_key"].get<std::string>();
  const std::string kit = (*v)["kit"].get<std::string>();
  const std::string vault_id = (*v)["vault_id"].get<std::string>();
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(kit.rfind("BRIMLO RECOVERY KIT\nVault " + vault_id + "\n\n", 0), 0u) << kit;
  // The vault words are the key just shown; the recovery words are on the kit too.
  EXPECT_EQ(recovery::key_from_words(testing::kit_words(kit, "VAULT WORDS"))->view(), key);
  EXPECT_TRUE(recovery::key_from_words(testing::kit_words(kit, "RECOVERY WORDS: with")).ok()) << kit;
  // The key and the words never reach the log.
  std::string log;
  for (const auto& entry : fs::directory_iterator(fs::path(home) / "logs")) {
    std::ifstream in(entry.path());
    log += std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(log.find(key), std::string::npos);
  EXPECT_EQ(log.find(testing::kit_words(kit, "VAULT WORDS").substr(0, 30)), std::string::npos);

  // A second vault on the same device is refused, and the first stays.
  auto again = brimlo({"--home", home, "init"}, {{"BRIMLO_PASSPHRASE", kPass}});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("this device already holds vault"), std::string::npos) << again.err;
}

TEST(VaultInit, TextShowsTheKeyOnceThenTheKit) {
  TempDir dir;
  auto got = brimlo({"--home", (dir.path() / "home").string(), "init", "--name", "Desk"},
                    {{"BRIMLO_PASSPHRASE", kPass}});
  ASSERT_EQ(got.exit_code, 0) << got.err;
  const std::string& out = got.out;
  const size_t first_end = out.find('\n');
  const std::string first = out.substr(0, first_end);
  EXPECT_TRUE(first.starts_with("Vault ") && first.find(" created; this device is ") != std::string::npos &&
              first.ends_with("."))
      << first;
  const std::string rest = out.substr(first_end + 1);
  const std::string intro = "Vault key (needed to join other devices; shown once, keep it offline):\n  ";
  ASSERT_EQ(rest.rfind(intro, 0), 0u) << rest;
  const std::string key = rest.substr(intro.size(), 64);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(rest.substr(intro.size() + 64, 22), "\n\nBRIMLO RECOVERY KIT\n");
  EXPECT_TRUE(out.ends_with(
      "the recovery words stay.\n"
      "Write both word sets down now; they are not shown again. `brimlo folder add` asks for the recovery words to "
      "make the folder's recovery copy (or give them to the background service once with `brimlo unlock "
      "--with-recovery-key`).\n"
      "Next: once storages are added, see `brimlo recovery guide` for everything to keep in case all your devices "
      "are lost.\n"))
      << out;
  EXPECT_EQ(recovery::key_from_words(testing::kit_words(out, "VAULT WORDS"))->view(), key);
}

// A vault on the local storage "shelf" with the folder "Docs", whose key has
// a recovery copy, and the folder "Bare", whose key has none.
struct SharedVault {
  EngineHome a;
  fs::path shelf = a.dir() / "shelf";
  std::string recovery_words;

  SharedVault() {
    Engine e = a.open();
    StorageSpec spec{StorageSpec::LocalDir{"shelf", shelf, false, false, "", std::nullopt}};
    auto added = e.add_storage_with_secret(spec, std::nullopt);
    EXPECT_TRUE(added.ok()) << added.error().full();
    fs::create_directories(a.dir() / "bare");
    auto bare = e.add_folder("Bare", a.dir() / "bare");
    EXPECT_TRUE(bare.ok()) << bare.error().full();
    e.set_recovery_key(crypto::SecretKey::from_hex(EngineHome::recovery_hex()).value());
    fs::create_directories(a.dir() / "docs");
    auto docs = e.add_folder("Docs", a.dir() / "docs");
    EXPECT_TRUE(docs.ok()) << docs.error().full();
    recovery_words = std::string(recovery::words_from_key(EngineHome::recovery_hex())->view());
  }
};

TEST(VaultJoin, OverALocalDirectoryListsTheFolders) {
  SharedVault v;
  const std::string home_b = (v.a.dir() / "b").string();
  auto got = brimlo({"--home", home_b, "join", "--name", "Phone", "--storage-name", "shelf", "--storage-path",
                     v.shelf.string()},
                    {{"BRIMLO_PASSPHRASE", kPass}}, EngineHome::master_hex() + "\n");
  ASSERT_EQ(got.exit_code, 0) << got.err;
  Engine a = v.a.open();
  std::string want = fmt::format("Joined vault {} as device ", a.local_vault().vault_id.str());
  EXPECT_EQ(got.out.rfind(want, 0), 0u) << got.out;
  for (const auto& [record, path] : a.folders()) {
    SCOPED_TRACE(record.name);
    EXPECT_NE(got.out.find(fmt::format("  folder {} ({}): ask for it with `brimlo folder request {}`, then approve it "
                                       "on a device that has it\n",
                                       record.name, record.folder_id.short_form(), record.name)),
              std::string::npos)
        << got.out;
  }

  // With the recovery words the folder that has a recovery copy opens here.
  const std::string home_c = (v.a.dir() / "c").string();
  auto opened = brimlo({"--home", home_c, "--json", "join", "--name", "Tablet", "--storage-name", "shelf",
                        "--storage-path", v.shelf.string(), "--recovery-words"},
                       {{"BRIMLO_PASSPHRASE", kPass},
                        {"BRIMLO_VAULT_KEY", EngineHome::master_hex()},
                        {"BRIMLO_RECOVERY_WORDS", v.recovery_words}});
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  auto line = json::parse(opened.out);
  ASSERT_TRUE(line.ok()) << opened.out;
  EXPECT_EQ(keys_of(*line), (std::vector<std::string>{"device_id", "folders", "vault_id"}));
  EXPECT_EQ((*line)["vault_id"], a.local_vault().vault_id.str());
  std::vector<std::string> names = (*line)["folders"].get<std::vector<std::string>>();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Bare", "Docs"}));
  auto c = Engine::open(home_c, kPass);
  ASSERT_TRUE(c.ok()) << c.error().full();
  for (const auto& [record, path] : c->folders())
    EXPECT_EQ(record.key_hex.empty(), record.name == "Bare") << record.name;
}

// A `join` command line with the vault key given and the storage options set by `set`.
template <typename F>
Cmd::Join join_with(F&& set) {
  Cmd::Join j;
  j.name = "Phone";
  j.storage_name = "primary";
  j.s3_region = "us-east-1";
  set(j);
  return j;
}

TEST(VaultJoin, RefusesInTheOrderItAsks) {
  TempDir dir;
  const std::string key(64, 'a');
  const struct {
    const char* name;
    Cmd::Join cmd;
    const char* vault_key;
    const char* s3_secret;
    std::string message;
  } refusals[] = {
      {"key first", join_with([](Cmd::Join&) {}), "not a key", nullptr,
       "this is neither 64 hex digits nor 24 recovery words"},
      {"storage before the passphrase", join_with([](Cmd::Join&) {}), key.c_str(), nullptr,
       "give --storage-path <dir> or --s3-bucket ..."},
      {"secret before the key id", join_with([](Cmd::Join& j) { j.s3_bucket = "b"; }), key.c_str(), nullptr,
       "no secret given: set BRIMLO_S3_SECRET, or pass a file, or run from a terminal to be asked"},
      {"key id after the secret", join_with([](Cmd::Join& j) { j.s3_bucket = "b"; }), key.c_str(), "s3cr3t",
       "give --s3-access-key-id"},
      {"passphrase last", join_with([&](Cmd::Join& j) { j.storage_path = dir.path() / "shelf"; }), key.c_str(),
       nullptr, "no passphrase: set BRIMLO_PASSPHRASE, or run from a terminal to be asked"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    testing::ScopedFakeConsole con;  // neither a terminal nor a pipe with anything in it
    ScopedEnv pass("BRIMLO_PASSPHRASE", nullptr);
    ScopedEnv vault_key("BRIMLO_VAULT_KEY", c.vault_key);
    ScopedEnv secret("BRIMLO_S3_SECRET", c.s3_secret);
    Cli cli{std::nullopt, false, std::nullopt, Cmd{c.cmd}};
    auto r = join(Context{cli, dir.path() / "home"}, c.cmd);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().full().starts_with(c.message)) << r.error().full();
    EXPECT_TRUE(con.fake.prompts.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "home" / "vault.json"));
  }
}

TEST(VaultJoin, TheBucketSecretReachesTheEngineButNotTheEnvironment) {
  TempDir dir;
  testing::ScopedFakeConsole con;
  ScopedEnv pass("BRIMLO_PASSPHRASE", kPass);
  ScopedEnv vault_key("BRIMLO_VAULT_KEY", std::string(64, 'a').c_str());
  ScopedEnv secret("BRIMLO_S3_SECRET", "s3cr3t");
  ScopedEnv variable("BRIMLO_S3_SECRET_MY_NAS_1", nullptr);
  const Cmd::Join cmd = join_with([](Cmd::Join& j) {
    j.storage_name = "My NAS-1";
    j.s3_bucket = "b";
    j.s3_endpoint = "https://s3.invalid";
    j.s3_access_key_id = "AK";
  });
  Cli cli{std::nullopt, false, std::nullopt, Cmd{cmd}};
  auto r = join(Context{cli, dir.path() / "home"}, cmd);
  // No bucket answers here; what matters is that the engine had the secret.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full().find("no secret access key"), std::string::npos) << r.error().full();
  EXPECT_EQ(std::getenv("BRIMLO_S3_SECRET_MY_NAS_1"), nullptr);
  EXPECT_FALSE(fs::exists(dir.path() / "home" / "secrets.enc"));
}

TEST(VaultJoin, BuildsTheStorageFromItsOptions) {
  auto s3 = join_storage(join_with([](Cmd::Join& j) {
    j.storage_name = "cloud";
    j.s3_bucket = "bucket";
    j.s3_endpoint = "https://s3.example.test//";
    j.s3_region = "eu-west-3";
    j.s3_prefix = "//a/b/";
    j.s3_access_key_id = "AK";
    j.s3_insecure_http = true;
    j.storage_path = "/also/given";  // the bucket wins
  }));
  ASSERT_TRUE(s3.ok()) << s3.error().full();
  StorageSpec::S3 want;
  want.name = "cloud";
  want.endpoint = "https://s3.example.test";
  want.region = "eu-west-3";
  want.bucket = "bucket";
  want.prefix = "a/b";
  want.access_key_id = "AK";
  want.path_style = true;
  want.allow_insecure_http = true;
  EXPECT_EQ(std::get<StorageSpec::S3>(s3->v), want);

  auto local = join_storage(join_with([](Cmd::Join& j) { j.storage_path = "/srv/shelf"; }));
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(std::get<StorageSpec::LocalDir>(local->v),
            (StorageSpec::LocalDir{"primary", "/srv/shelf", false, false, "", std::nullopt}));
}

using Service = testing::UnlockService;

TEST(VaultUnlock, HandsTheRecoveryWordsOnlyWhenTheyAreValid) {
  const std::string words = std::string(recovery::words_from_key(std::string(64, '1'))->view());
  {
    Service s;
    auto got = brimlo({"--home", s.home.path().string(), "unlock", "--with-recovery-key"},
                      {{"BRIMLO_PASSPHRASE", "p"}, {"BRIMLO_RECOVERY_WORDS", words}});
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(got.out,
              "The background service is unlocked and keeps the recovery words until it stops or is locked.\n");
    EXPECT_EQ(s.unlock_body(), fmt::format(R"({{"passphrase":"p","recovery_words":"{}"}})", words));
  }
  {
    Service s;
    auto got = brimlo({"--home", s.home.path().string(), "unlock", "--with-recovery-key"},
                      {{"BRIMLO_PASSPHRASE", "p"}}, "abandon ability able\n");
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_NE(got.err.find("these words are not a valid recovery phrase"), std::string::npos) << got.err;
    EXPECT_EQ(s.unlock_body(), "none");
  }
  {
    // No service: refused before the passphrase is asked (none is set here).
    TempDir home;
    auto got = brimlo({"--home", home.path().string(), "unlock", "--with-recovery-key"});
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_TRUE(got.err.starts_with("error: brimlo: no background service is running here")) << got.err;
  }
}

}  // namespace
}  // namespace brimlo::cli::cases
