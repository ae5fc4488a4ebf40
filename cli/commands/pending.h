// Records of command groups whose grammar is not declared yet. Each gains its
// variants when its group is declared; until then the parser refuses the group
// as an unknown command, so none of these is ever made.
#pragma once

namespace brimlo::cli {

struct RecoveryCmd {};
struct OrgCmd {};
struct StrongroomCmd {};
struct AnalysisCmd {};
struct TrashCmd {};
struct HistoryArgs {};
struct ResticCmd {};
struct NotifyCmd {};
struct MoveCmd {};
struct ForwardCmd {};
struct MailboxCmd {};
struct VerifyCmd {};
struct ScrubCmd {};
struct ScrubRunArgs {};
struct AdviceCmd {};
struct ImportCmd {};

}  // namespace brimlo::cli
