#include "keep_list.h"
namespace utm_prune {
std::expected<KeepSet, std::string> ReadKeepList(const std::string&) { return KeepSet{}; }
}
