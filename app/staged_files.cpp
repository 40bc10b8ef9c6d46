/*
 * Hands out a write path for each target in a temporary folder inside the target's own folder, so
 * that putting a finished file in place takes a rename and no copying. Targets in one folder share
 * one temporary folder, found by the folder's normalised path. The order is stage, write to the
 * returned path, then commit once; commit and abandon both empty the two lists, which leaves the
 * destructor nothing to undo after a successful commit.
 */
#include "app/staged_files.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

namespace kestrin {

namespace fs = std::filesystem;

namespace {

// A bare file name has no parent path, so "." stands in: "a.obj" and "./b.obj" give the same key
// and share a temporary folder.
fs::path folderOf(const std::string& target) {
    fs::path dir = fs::path(target).parent_path();
    if (dir.empty()) dir = ".";
    return fs::absolute(dir).lexically_normal();
}

}  // namespace

StagedFiles::~StagedFiles() { abandon(); }

bool StagedFiles::stage(const std::string& target, std::string& path, std::string& error) {
    std::error_code ec;
    if (fs::is_directory(target, ec)) {
        error = target + ": is a folder";
        return false;
    }
    const fs::path dir = folderOf(target);
    const std::string key = dir.string();
    const Folder* folder = nullptr;
    for (const Folder& f : folders_)
        if (f.target == key) folder = &f;
    if (!folder) {
        // Folders made for the targets go again on failure: note the outermost missing one.
        fs::path missing;
        // Climbs until a folder exists. With only /a present and /a/b/c wanted, missing ends as
        // /a/b. The root is its own parent, hence the break.
        for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
            missing = p;
            if (p == p.parent_path()) break;
        }
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir, ec)) {
            error = target + ": cannot make the folder " + dir.string() + (ec ? ": " + ec.message() : "");
            return false;
        }
        if (!missing.empty()) made_.push_back(missing.string());
        // A name of this process's own; a stale one of an earlier run is left alone.
        fs::path temp;
        for (int n = 0;; ++n) {
            temp = dir / (".kestrin-partial-" + std::to_string(::getpid()) + "-" + std::to_string(n));
            // A name already taken returns false without setting ec, so the loop tries the next
            // number; a real error ends it.
            if (fs::create_directory(temp, ec)) break;
            if (ec || n > 1000) {
                error = target + ": cannot make a temporary folder in " + dir.string() + (ec ? ": " + ec.message() : "");
                return false;
            }
        }
        folders_.push_back({key, temp.string()});
        folder = &folders_.back();
    }
    path = (fs::path(folder->temp) / fs::path(target).filename()).string();
    return true;
}

bool StagedFiles::commit(std::string& error) {
    for (const Folder& f : folders_) {
        std::error_code ec;
        for (fs::directory_iterator it(f.temp, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path to = fs::path(f.target) / it->path().filename();
            std::error_code rc;
            fs::rename(it->path(), to, rc);
            if (rc) {
                error = to.string() + ": cannot write the file: " + rc.message();
                return false;
            }
        }
        if (ec) {
            error = f.temp + ": cannot list the written files: " + ec.message();
            return false;
        }
        fs::remove(f.temp, ec);
    }
    // Forgetting the folders here keeps the destructor's abandon from removing folders that now
    // hold the committed files.
    folders_.clear();
    made_.clear();
    return true;
}

void StagedFiles::abandon() {
    std::error_code ec;
    for (const Folder& f : folders_) fs::remove_all(f.temp, ec);
    folders_.clear();
    // Folders made for the targets go only while empty, innermost first: the user's files, if
    // any came to be in them meanwhile, stay.
    for (const std::string& m : made_) {
        std::vector<fs::path> inside;
        // The iterator lists a folder before its contents, so walking the list backwards removes
        // children first. Removing a folder that still holds a file merely sets ec.
        for (fs::recursive_directory_iterator it(m, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec)) inside.push_back(it->path());
        for (auto c = inside.rbegin(); c != inside.rend(); ++c) fs::remove(*c, ec);
        fs::remove(m, ec);
    }
    made_.clear();
}

}  // namespace kestrin
