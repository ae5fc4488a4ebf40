#include "cli/commands/bucket_options.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::ValueType;

args::Command with_bucket_options(args::Command c, std::string bucket_help) {
  return std::move(c)
      .arg(Arg::option("s3_bucket").requires_arg("s3_endpoint").about(std::move(bucket_help)))
      .arg(Arg::option("s3_endpoint"))
      .arg(Arg::option("s3_region").default_to("us-east-1"))
      .arg(Arg::option("s3_prefix").default_to(""))
      .arg(Arg::option("s3_access_key_id"))
      .arg(Arg::option("s3_secret_file", ValueType::Path)
               .value("FILE")
               .about("File with the secret access key. Without it Brimlo reads BRIMLO_S3_SECRET, then asks on the "
                      "terminal (hidden)"))
      .arg(Arg::flag("s3_insecure_http")
               .requires_arg("s3_endpoint")
               .about("Allow an http:// endpoint outside this computer (no transport encryption)"));
}

}  // namespace brimlo::cli::commands
