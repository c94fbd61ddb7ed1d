// Times computing formulas that a workbook holds without a value: 100,000 by default (or the
// count given; then the one kind to run), each kind on a sheet of its own numbers. Prints
// figures; checks nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>

#include "formulas/computeformulas.h"

using namespace melvantra::sheethost;
using Clock = std::chrono::steady_clock;

namespace {

struct Kind {
    const char* name;
    // The formula of row r (1-based), or "" for a shared formula's later cells.
    std::string (*formula)(long r);
};

void run(const Kind& kind, long count) {
    // Column A holds the numbers; column B the formulas, placed as a reader places them.
    auto store = std::make_shared<CellStore>();
    UncachedFormulas formulas;
    formulas.sheetNames = {"Data"};
    formulas.firstStore = {0};
    for (long r = 1; r <= count; ++r) {
        store->addNumber(static_cast<double>(r));
        const std::string text = kind.formula(r);
        store->addText("=" + text);
        store->endRow();
        formulas.cells.push_back({0, r - 1, 1, text, text.empty() ? 0 : -1, false, 0});
    }
    if (kind.formula(2).empty()) {
        formulas.shared.push_back({0, 0, 0, 1, kind.formula(1)});
    }
    store->finish();
    std::vector<std::string> notes;
    const auto start = Clock::now();
    const std::clock_t cpuStart = std::clock();
    ComputeUncachedFormulas(formulas, {store}, 1048576, notes);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Processor time too: on a shared machine the wall clock counts the others' work.
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf("%-28s %7ld formulas %7.3f s (cpu %6.3f s, %5.1f us each) %4zu notes B%ld = %g\n",
                kind.name, count, seconds, cpu, cpu * 1e6 / static_cast<double>(count),
                notes.size(), count,
                store->type(count - 1, 1) == CellType::Number ? store->number(count - 1, 1) : -1.0);
}

}  // namespace

int main(int argc, char* argv[]) {
    const long count = argc > 1 ? std::atol(argv[1]) : 100000;
    const Kind kinds[] = {
        {"A*2+1", [](long r) { return "A" + std::to_string(r) + "*2+1"; }},
        {"previous B + A (a chain)",
         [](long r) {
             return r == 1 ? std::string("A1")
                           : "B" + std::to_string(r - 1) + "+A" + std::to_string(r);
         }},
        {"SUM of the 10 rows above",
         [](long r) {
             return "SUM(A" + std::to_string(std::max(1L, r - 10)) + ":A" + std::to_string(r) + ")";
         }},
        {"IF(A>n/2,\"big\",\"small\")",
         [](long r) { return "IF(A" + std::to_string(r) + ">50000,\"big\",\"small\")"; }},
        {"one shared formula A*2+1",
         [](long r) { return r == 1 ? std::string("A1*2+1") : std::string(); }},
        {"VLOOKUP (not computed)",
         [](long r) { return "VLOOKUP(A" + std::to_string(r) + ",A1:A10,1,0)"; }},
    };
    const int only = argc > 2 ? std::atoi(argv[2]) : -1;  // one kind, counted from 0
    for (int k = 0; k < static_cast<int>(std::size(kinds)); ++k) {
        if (only < 0 || only == k) {
            run(kinds[k], count);
        }
    }
}
