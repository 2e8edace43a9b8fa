#include "platform.h"
#include "run.h"

int main(int argc, char** argv) {
  const auto args = utm_prune::platform::Arguments(argc, argv);
  return utm_prune::Run(args);
}
