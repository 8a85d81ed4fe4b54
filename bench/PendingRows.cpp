// Rows for features that other work is still bringing into the tree: they fail clearly until
// it has landed, so that the table never shows a figure that was not measured.

#include "bench/Benches.h"

namespace bench {

std::vector<Row> remoteTapeRows() {
  return {failedRow("Catalogue restore of the last member through rmt on the loopback",
                    "<= 1.5x local file", "needs the remote tape (rmt) in this tree")};
}

}  // namespace bench
