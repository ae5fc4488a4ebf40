// The JSON form of the view, as the view cache and checkpoints carry it.
//
// Written compact, members in declaration order, zero and empty values left
// out only where the form allows; read leniently in member order and with
// defaults, strictly in types.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "core/ledger/view.h"

namespace brimlo::ledger {

// Appends the view to `out`. The `chunks` pairs come in no defined order.
void encode_view(const LedgerView& view, std::string& out);
std::string encode_view(const LedgerView& view);

Result<LedgerView> decode_view(const json::Value& v);
Result<LedgerView> parse_view(std::string_view text);

// The parts of the form that other records embed.
void encode_position(const EventPosition& at, std::string& out);
Result<EventPosition> decode_position(const json::Value& v);

}  // namespace brimlo::ledger
