#include "run.h"
#include "system.h"

int main(int argc, char** argv) {
  utm_prune::RealSystem system(argc, argv);
  return utm_prune::Run(system.Arguments(), system);
}
