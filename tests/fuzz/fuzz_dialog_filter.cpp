// The file dialogs' filter logic on arbitrary texts: the caller's "description|pattern" text is
// handed to the dialog with every "|" and ":" turned into a NUL and two NULs at the end, and the
// pair the user chose comes back as "description\0pattern" -- checked against a model written
// here from those rules, through the public calls with the scripted back end, and directly
// through FilterPairAt.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dialogs/common_dialog.h"
#include "dialogs/scripted_dialogs.h"

namespace velmora::dialogs {

class CommonDialogTestPeer {
 public:
  static std::string FilterPairAt(const std::string& filter, std::int32_t index) {
    return cCommonDialog::FilterPairAt(filter, index);
  }
};

}  // namespace velmora::dialogs

namespace {

using namespace velmora::dialogs;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string HandedFilter(std::string filter) {
  for (char& c : filter) {
    if (c == '|' || c == ':') c = '\0';
  }
  return filter + std::string(2, '\0');
}

// Pair `index` (from 1) of a NUL-separated text: its description and its pattern.  A pair
// exists when its description is ended by a NUL; its pattern runs to the next NUL or the end.
std::string ModelPair(const std::string& text, std::int64_t index) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == '\0') parts.emplace_back();
    else parts.back() += c;
  }
  const std::size_t nuls = parts.size() - 1;
  if (index < 1 || static_cast<std::uint64_t>(2 * index - 1) > nuls) return {};
  return parts[2 * index - 2] + '\0' + parts[2 * index - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto given_index = in.ConsumeIntegral<std::int32_t>();
  const auto chosen_index = in.ConsumeIntegral<std::uint32_t>();
  const bool choose = in.ConsumeBool();
  const bool save = in.ConsumeBool();
  const std::string filter = in.ConsumeRemainingBytesAsString();

  Check(CommonDialogTestPeer::FilterPairAt(filter, given_index) == ModelPair(filter, given_index));

  ScriptedDialogs platform;
  ScriptedDialogs::FileAnswer answer;
  answer.confirm = choose;
  answer.path = "/home/user/chosen.txt";
  answer.title = "chosen.txt";
  answer.filter_index = chosen_index;
  platform.open_answer = answer;
  platform.save_answer = answer;
  cCommonDialog dialog(platform);

  std::string written_filter;
  std::int32_t written_index = 0;
  bool ok = false;
  if (save) {
    SaveFileNameArgs args;
    args.Filter = filter;
    args.FilterIndex = given_index;
    ok = dialog.VBGetSaveFileName(args);
    written_filter = args.Filter;
    written_index = args.FilterIndex;
    Check(platform.save_calls.size() == 1 && platform.save_calls[0].lpstrFilter == HandedFilter(filter));
    Check(platform.save_calls[0].nFilterIndex == static_cast<std::uint32_t>(given_index));
  } else {
    OpenFileNameArgs args;
    args.Filter = filter;
    args.FilterIndex = given_index;
    ok = dialog.VBGetOpenFileName(args);
    written_filter = args.Filter;
    written_index = args.FilterIndex;
    Check(platform.open_calls.size() == 1 && platform.open_calls[0].lpstrFilter == HandedFilter(filter));
    Check(platform.open_calls[0].nFilterIndex == static_cast<std::uint32_t>(given_index));
  }
  Check(ok == choose);
  if (ok) {
    Check(written_index == static_cast<std::int32_t>(chosen_index));
    Check(written_filter == ModelPair(HandedFilter(filter), written_index));
  } else {
    Check(written_filter.empty() && written_index == (save ? 0 : -1));
  }
  return 0;
}
