#include "runner/runner.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>

#include "runner/run.hpp"
#include "runner/terminal.hpp"

namespace runner {

int run_main(int argc, char** argv, std::span<const CaseDescriptor> cases) {
  try {
    auto parsed = parse_options(argc, argv, std::cout, std::cerr);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const Options& options = std::get<Options>(parsed);
    const bool color = use_color(options.color, stdout_is_terminal(), std::getenv("NO_COLOR"));
    return run(options, cases, {.out = std::cout, .err = std::cerr, .color = color});
  } catch (const std::exception& error) {
    std::cerr << (argc > 0 && argv[0] ? argv[0] : "runner") << ": " << error.what() << std::endl;
    return k_exit_failed;
  }
}

}  // namespace runner
