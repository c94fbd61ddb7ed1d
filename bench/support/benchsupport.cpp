#include "bench/support/benchsupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace melvantra::bench {

MessageAnswer Quiet::message(const MessageRequest& r) {
    std::fprintf(stderr, "%s\n", r.text.c_str());
    return MessageAnswer::Yes;
}

std::string Quiet::next(std::deque<std::string>& queue) {
    // Once the queue is empty, each later call gets an empty string.
    if (queue.empty()) {
        return {};
    }
    std::string value = std::move(queue.front());
    queue.pop_front();
    return value;
}

void MakeTree(const std::string& root) {
    // The marker is written only after every folder and file exists, so an interrupted build is
    // done again on the next run instead of being taken as finished.
    if (std::filesystem::exists(root + "/done")) {
        return;
    }
    for (int a = 0; a < 100; ++a) {
        for (int b = 0; b < 100; ++b) {
            const std::string folder =
                root + "/dir" + std::to_string(a) + "/sub" + std::to_string(b);
            std::filesystem::create_directories(folder);
            for (int f = 0; f < 10; ++f) {
                std::ofstream(folder + "/file" + std::to_string(f) + ".txt") << "x";
            }
        }
    }
    std::ofstream(root + "/done") << "";
}

}  // namespace melvantra::bench
