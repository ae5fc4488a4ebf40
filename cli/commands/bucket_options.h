// The options that reach a vault through an S3-compatible bucket instead of a
// directory, shared by `join` and `share accept`: from --s3-bucket to
// --s3-insecure-http. The secret key is never one of them, only the file that holds it.
#pragma once

#include <string>

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/commands/group_records.h"
#include "core/error.h"

namespace brimlo::cli::commands {

// `c` with the bucket options appended; `bucket_help` describes --s3-bucket.
args::Command with_bucket_options(args::Command c, std::string bucket_help);

// Fills the record's `s3_*` fields from the matches.
template <typename Rec>
Status take_bucket_options(args::Matches& m, Rec& r) {
  r.s3_bucket = m.maybe<Text>("s3_bucket");
  r.s3_endpoint = m.maybe<Text>("s3_endpoint");
  r.s3_region = BRIMLO_TRY(m.one<Text>("s3_region"));
  r.s3_prefix = BRIMLO_TRY(m.one<Text>("s3_prefix"));
  r.s3_access_key_id = m.maybe<Text>("s3_access_key_id");
  r.s3_secret_file = m.maybe<Path>("s3_secret_file");
  r.s3_insecure_http = BRIMLO_TRY(m.one<bool>("s3_insecure_http"));
  return ok_status();
}

}  // namespace brimlo::cli::commands
