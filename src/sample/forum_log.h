// The log generators behind forum_log() and hp_log(), writing into any sink
// and reporting each message as soon as its length is known (the tree
// writer builds the index files from those reports while streaming).
#pragma once

#include <functional>

#include "sample/gen_common.h"
#include "sample/sample.h"

namespace qovrim::sample {

using MessageSink = std::function<void(const MessageInfo&)>;

// topic: 0 general, 1 games, 2 computers, 3 cooking, 4 travel; -1 = from the seed.
void generate_forum_log(const ForumLogOptions& options, detail::Sink& out, LogInfo& info,
                        const MessageSink& report, int topic = -1);
void generate_hp_log(const HpLogOptions& options, detail::Sink& out, LogInfo& info,
                     const MessageSink& report);

}  // namespace qovrim::sample
