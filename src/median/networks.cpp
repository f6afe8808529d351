/*
 * Builds a selection network by storing the pairwise network's comparators, then pruning backwards
 * from wire k.
 */
#include "median/networks.h"

#include "core/scratch.h"

namespace vorn::median {

std::int64_t sorting_network_size(int n) {
    CountSink sink{n, 0};
    pairwise_network(padded_wires(n), sink);
    return sink.count;
}

std::int64_t selection_network(int n, int k, Comparator* out) {
    StoreSink sink{n, out, 0};
    pairwise_network(padded_wires(n), sink);
    Scratch scratch;
    // One mark per real input suffices, since stored comparators only touch wires below n.
    bool* live = scratch.take<bool>(n);
    if (live == nullptr) return -1;
    return keep_for_wire(out, sink.count, k, live);
}

}  // namespace vorn::median
