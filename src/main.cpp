#include "platform.h"
#include "run.h"
#include "system.h"

int main(int argc, char** argv) {
  const auto args = utm_prune::platform::Arguments(argc, argv);
  utm_prune::RealSystem system(argc, argv);
  return utm_prune::Run(args, system);
}
