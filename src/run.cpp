#include "run.h"
namespace utm_prune {
int Run(std::span<const std::string>) { return 0; }
}
