// The standard library headers most sources of the tree use, precompiled once per build
// (cmake/Tessaro.cmake, tessaro_precompiled_headers). Every source still includes what it
// uses itself: this list only saves the compiler the reading.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
