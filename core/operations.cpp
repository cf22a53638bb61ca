/*
 * Turns each compress or restore call into a Request for Perform, which applies the instance's
 * settings, runs it and stores the results in the members before showing anything.
 */
#include "operations.h"

#include "files.h"
#include "naming.h"

namespace velmora {

void CompressionUtility::InitAppPath() { AppPath = AppDirectory(); }

// Unqualified, the name would find this member and recurse.
std::string CompressionUtility::GetFileExtension(std::string_view path) { return velmora::GetFileExtension(path); }

bool CompressionUtility::FileExists(const std::string& path) { return velmora::FileExists(path); }

Outcome CompressionUtility::Perform(Request request, bool ShowReport) {
  // These three replace whatever the caller's request held.
  request.threads = Threads;
  request.force = Force;
  request.library_folder = AppPath;
  const Outcome outcome = Run(request, ui_);
  // Copied for every returned outcome, so a refusal also overwrites the previous results.
  OutputPath = outcome.output;
  SourceSize = outcome.source_size;
  ResultSize = outcome.result_size;
  ContainerHeader = outcome.header;
  if (outcome.kind != Outcome::Kind::Declined && (ShowReport || !outcome.Succeeded())) ui_.Show(outcome);
  return outcome;
}

bool CompressionUtility::CompressFile(std::string path, bool DeleteSource, bool ShowReport) {
  // The flag is passed inverted: DeleteSource true gives BesideInput false.
  return Perform(Request::Compress(NamedFile{std::move(path)}, BesideInput{!DeleteSource}), ShowReport).Succeeded();
}

bool CompressionUtility::DecompressFile(std::string path, bool DeleteSource, bool ShowReport) {
  return Perform(Request::Restore(NamedFile{std::move(path)}, BesideInput{!DeleteSource}), ShowReport).Succeeded();
}

}  // namespace velmora
