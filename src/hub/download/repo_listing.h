#pragma once
// The file list of one revision of a hub repository, read as the hub's own client reads it: the
// revision's commit from /api/models/<repo>/revision/<rev> ("sha", or the X-Repo-Commit header),
// then every file with its size and content id from /api/models/<repo>/tree/<commit>?recursive=true,
// following the pages the hub announces in its Link header (rel="next"). The revision route alone
// is not enough: some endpoints answer it with bare file names.
//
// Everything in an answer is checked before it is used: the commit is hex, a file name stays
// inside the snapshot, a content id is a sha256 or a git blob id, a size is given; a next page
// stays on the endpoint, and the number of pages and files is bounded. Blocking; any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "hub/download/downloader.h"

namespace talmirone::hub {

struct RepoFile {
    std::string path;  // relative, '/'-separated
    std::string etag;  // lower-case sha256 (large files) or git blob id
    std::uint64_t size = 0;
};

struct RepoListing {
    std::string commit;  // lower-case hex
    std::vector<RepoFile> files;
};

// Throws DownloadError of the kind the failure belongs to (model: the name in the user's text).
RepoListing fetch_repo_listing(const std::string& endpoint, const std::string& repo_id,
                               const std::string& revision, const RequestOptions& options);

// The "next" target of a Link header, or empty.
std::string next_page_link(const std::string& link_header);

// Whether a repository file name may be used as a path below a snapshot folder.
bool safe_relative_name(const std::string& name);

}  // namespace talmirone::hub
