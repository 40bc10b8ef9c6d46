#pragma once
// Files a command writes, kept from harming the user's files when the command fails halfway.
// Every file is written into a temporary folder beside its target, under the target's own name,
// so that what a writer puts beside it (a .gltf's .bin, an .obj's .mtl) lands there too and keeps
// its reference; only when the whole command has succeeded is every file in those folders moved
// into place. Until then the targets are untouched; a failure removes the temporary folders and
// the folders that were made for them, and nothing else.

#include <string>
#include <vector>

namespace kestrin {

class StagedFiles {
public:
    StagedFiles() = default;
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    // Whatever was not committed is abandoned.
    ~StagedFiles();

    // The path to write target to: in the temporary folder beside it, made (with the target's
    // folder) on first use. False with error naming the target when a folder cannot be made or
    // the target is a folder.
    bool stage(const std::string& target, std::string& path, std::string& error);

    // Moves every file of the temporary folders into place, replacing what was there, and
    // removes the folders. False with error naming the file that could not be moved.
    bool commit(std::string& error);

    // Removes the temporary folders with their files and the folders made for them.
    void abandon();

private:
    struct Folder {
        std::string target;  // the target folder, normalised
        std::string temp;    // its temporary folder
    };
    std::vector<Folder> folders_;
    std::vector<std::string> made_;  // folders made for targets, outermost first
};

}  // namespace kestrin
