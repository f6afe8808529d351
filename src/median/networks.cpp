#include "median/networks.h"

#include "core/scratch.h"

namespace vorn::median {

// Found by search and proven on all 512 inputs of zeros and ones (which
// proves it for every input): 32 min/max operations instead of the 50 of a
// full sort of nine.
const PartialComparator kNineNetwork[20] = {
    {0, 2, true, true},  {1, 3, true, true},  {4, 5, true, true},  {7, 8, true, true},
    {0, 4, true, true},  {2, 5, true, true},  {6, 8, true, true},  {2, 6, true, true},
    {4, 7, true, true},  {5, 8, true, false}, {4, 0, false, true}, {5, 6, true, true},
    {2, 0, false, true}, {5, 7, true, true},  {6, 7, true, true},  {1, 0, false, true},
    {3, 6, true, false}, {3, 5, false, true}, {7, 0, true, false}, {7, 5, false, true},
};

std::int64_t sorting_network_size(int n) {
    CountSink sink{n, 0};
    pairwise_network(padded_wires(n), sink);
    return sink.count;
}

std::int64_t selection_network(int n, int k, Comparator* out) {
    StoreSink sink{n, out, 0};
    pairwise_network(padded_wires(n), sink);
    Scratch scratch;
    bool* live = scratch.take<bool>(n);
    if (live == nullptr) return -1;
    return keep_for_wire(out, sink.count, k, live);
}

}  // namespace vorn::median
