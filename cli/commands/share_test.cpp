#include <gtest/gtest.h>

#include "cli/commands/entry.h"
#include "tests/support/command_lines.h"

namespace brimlo::cli {
namespace {

using testing::refusal;

template <typename V>
const V& share(const Cli& c) {
  return testing::sub_of<V, Cmd::Share>(c);
}

TEST(CliShare, AcceptedLinesGiveTheirRecords) {
  testing::expect_records({
      {{"share", "request"},
       [](const Cli& c) {
         EXPECT_FALSE(share<ShareCmd::Request>(c).name);
         EXPECT_FALSE(share<ShareCmd::Request>(c).qr);
       }},
      {{"share", "request", "--qr", "--name=Ann"}, [](const Cli& c) { EXPECT_EQ(share<ShareCmd::Request>(c).name, "Ann"); }},
      {{"share", "qr", "--light", "bsr1.abc", "--parts"},
       [](const Cli& c) {
         const auto& q = share<ShareCmd::Qr>(c);
         EXPECT_EQ(q.text, "bsr1.abc");
         EXPECT_TRUE(q.parts && q.light);
       }},
      {{"share", "create", "F", "--to", "C"},
       [](const Cli& c) {
         const auto& r = share<ShareCmd::Create>(c);
         EXPECT_EQ(r.folder, "F");
         EXPECT_EQ(r.to, "C");
         EXPECT_EQ(r.role, "editor");
         EXPECT_FALSE(r.yes);
         EXPECT_FALSE(r.fingerprint);
       }},
      {{"share", "create", "--role", "admin", "--to=C", "F", "--yes", "--fingerprint", "apple bird"},
       [](const Cli& c) {
         const auto& r = share<ShareCmd::Create>(c);
         EXPECT_EQ(r.role, "admin");
         EXPECT_EQ(r.fingerprint, "apple bird");
         EXPECT_TRUE(r.yes);
       }},
      {{"share", "members", "F"}, [](const Cli& c) { EXPECT_EQ(share<ShareCmd::Members>(c).folder, "F"); }},
      {{"share", "role", "F", "M", "viewer"},
       [](const Cli& c) {
         const auto& r = share<ShareCmd::Role>(c);
         EXPECT_EQ(r.member, "M");
         EXPECT_EQ(r.role, "viewer");
       }},
      {{"share", "revoke", "F", "all"},
       [](const Cli& c) {
         EXPECT_EQ(share<ShareCmd::Revoke>(c).member, "all");
         EXPECT_FALSE(share<ShareCmd::Revoke>(c).yes);
       }},
      {{"share", "accept", "--storage-path", "D"},
       [](const Cli& c) {
         const auto& a = share<ShareCmd::Accept>(c);
         EXPECT_EQ(a.name, commands::default_name(commands::NameCell::ShareAccept));
         EXPECT_EQ(a.storage_path, Path("D"));
         EXPECT_EQ(a.storage_name, "shared");
         EXPECT_EQ(a.s3_region, "us-east-1");
         EXPECT_EQ(a.s3_prefix, "");
         EXPECT_FALSE(a.s3_insecure_http);
         EXPECT_FALSE(a.owner_words || a.s3_bucket || a.s3_endpoint || a.s3_access_key_id || a.s3_secret_file);
       }},
      {{"share", "accept", "--s3-bucket", "B", "--s3-endpoint", "E"},
       [](const Cli& c) {
         const auto& a = share<ShareCmd::Accept>(c);
         EXPECT_FALSE(a.storage_path);
         EXPECT_EQ(a.s3_bucket, "B");
         EXPECT_EQ(a.s3_endpoint, "E");
       }},
      {{"share", "accept", "--storage-path", "D", "--s3-bucket", "B", "--s3-endpoint", "E", "--s3-secret-file", "k",
        "--owner-words", "one two three four five six", "--s3-access-key-id", "AK"},
       [](const Cli& c) {
         const auto& a = share<ShareCmd::Accept>(c);
         EXPECT_TRUE(a.storage_path && a.s3_bucket);
         EXPECT_EQ(a.s3_secret_file, Path("k"));
         EXPECT_EQ(a.owner_words, "one two three four five six");
         EXPECT_EQ(a.s3_access_key_id, "AK");
       }},
      {{"share", "accept", "--storage-path", "D", "--s3-endpoint", "E", "--s3-insecure-http"},
       [](const Cli& c) { EXPECT_TRUE(share<ShareCmd::Accept>(c).s3_insecure_http); }},
      {{"share", "accept", "--name=", "--storage-path", "D"}, [](const Cli& c) { EXPECT_EQ(share<ShareCmd::Accept>(c).name, ""); }},
      {{"share", "members", "F", "--json"}, [](const Cli& c) { EXPECT_TRUE(c.json); }},
  });
}

TEST(CliShare, RefusedLinesGiveTheirTexts) {
  const std::string missing = "the following required arguments were not provided:";
  testing::expect_refusals({
      {{"share", "qr"}, refusal(missing + "\n  <TEXT>", "brimlo share qr [OPTIONS] <TEXT>")},
      {{"share", "create", "F"}, refusal(missing + "\n  --to <TO>", "brimlo share create [OPTIONS] --to <TO> <FOLDER>")},
      {{"share", "create", "--to", "C"},
       refusal(missing + "\n  <FOLDER>", "brimlo share create [OPTIONS] --to <TO> <FOLDER>")},
      {{"share", "members", "F", "G"},
       refusal("unexpected argument 'G' found", "brimlo share members [OPTIONS] <FOLDER>")},
      {{"share", "role", "F", "M"},
       refusal(missing + "\n  <ROLE>", "brimlo share role [OPTIONS] <FOLDER> <MEMBER> <ROLE>")},
      {{"share", "revoke", "F"}, refusal(missing + "\n  <MEMBER>", "brimlo share revoke [OPTIONS] <FOLDER> <MEMBER>")},
      {{"share", "accept"}, refusal(missing + "\n  --storage-path <STORAGE_PATH>", "brimlo share accept [OPTIONS]")},
      {{"share", "accept", "--s3-bucket", "B"},
       refusal(missing + "\n  --s3-endpoint <S3_ENDPOINT>", "brimlo share accept [OPTIONS]")},
      {{"share", "accept", "--storage-path", "D", "--s3-insecure-http"},
       refusal(missing + "\n  --s3-endpoint <S3_ENDPOINT>", "brimlo share accept [OPTIONS]")},
      {{"share", "accept", "--storage-path="},
       refusal("a value is required for '--storage-path <STORAGE_PATH>' but none was supplied",
               "brimlo share accept [OPTIONS]")},
      {{"share", "accept", "--storage-path", "D", "--s3-secret-file", ""},
       refusal("a value is required for '--s3-secret-file <FILE>' but none was supplied", "brimlo share accept [OPTIONS]")},
      // The key itself has no option: only the file that holds it.
      {{"share", "accept", "--storage-path", "D", "--s3-secret", "k"},
       refusal("unexpected argument '--s3-secret' found", "brimlo share accept [OPTIONS]")},
      {{"share", "request", "--qr", "--qr"},
       refusal("the argument '--qr' cannot be used multiple times", "brimlo share request [OPTIONS]")},
      {{"share", "request", "--qr=yes"},
       refusal("unexpected value 'yes' for '--qr' found; no more were expected", "brimlo share request [OPTIONS]")},
      {{"share", "--json"},
       refusal("'brimlo share' requires a subcommand but one was not provided", "brimlo share [OPTIONS] <COMMAND>")},
      {{"share", "grant"}, refusal("unrecognized subcommand 'grant'", "brimlo share [OPTIONS] <COMMAND>")},
  });
}

TEST(CliShare, HelpListsTheSubcommandsAndTheComputedName) {
  auto group = testing::stopped({"share", "--help"});
  EXPECT_EQ(group.code, 0);
  EXPECT_TRUE(group.out.starts_with("Share a folder with another Brimlo user, or accept a folder shared with you\n"));
  size_t at = 0;
  for (const char* name : {"request", "qr", "create", "members", "role", "revoke", "accept", "help"}) {
    size_t found = group.out.find(std::string("\n  ") + name + " ", at);
    EXPECT_NE(found, std::string::npos) << name;
    at = found;
  }
  auto alone = testing::stopped({"share"});
  EXPECT_EQ(alone.code, 2);
  EXPECT_EQ(alone.err, group.out);

  auto accept = testing::stopped({"share", "accept", "-h"}).out;
  EXPECT_NE(accept.find(fmt::format("Name of this device (default: the computer's name) [default: {}]",
                                    commands::default_name(commands::NameCell::ShareAccept))),
            std::string::npos);
  EXPECT_NE(accept.find("--s3-secret-file <FILE>"), std::string::npos);
}

}  // namespace
}  // namespace brimlo::cli
