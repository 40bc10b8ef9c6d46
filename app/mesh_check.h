#pragma once
// Checks a scene node's mesh file before the importer reads it. The importer trusts its input:
// on a truncated PLY it spins for ever in the header or asserts, leaks or loops in the body, and
// a truncated GLB comes back as "no suitable reader". So the file itself is looked at first and
// only a well-formed one is handed over:
// - it must be a readable regular file (a folder, a missing or an unreadable file is named so);
// - a PLY must have a complete header (format, elements, properties, "end_header") and a body
//   that holds exactly what the header declares: every element instance with all its values,
//   finite numbers, face lists of at least three vertices that all exist;
// - a GLB must hold the length its header declares and chunks that lie inside it, and a glTF's
//   or GLB's JSON must parse; each buffer file it names must be a regular file, not the glTF
//   itself, holding at least the buffer's byteLength (the importer leaks a short one); line
//   loops and strips need two elements, triangle strips and fans three (the importer reads
//   past the end of shorter ones);
// - an ASCII FBX must close every { } block it opens (the importer leaks what it has read of a
//   file that ends inside one);
// - an OBJ's faces, lines and points must name vertices it has, and a material library it
//   names must be a regular file when it exists (the importer leaks what it made before either).

#include <string>

namespace kestrin {

// False with problem (a text that follows the file name, e.g. "is a folder, not a mesh file")
// when the importer must not be given the file.
bool checkMeshFile(const std::string& path, std::string& problem);

// The same checks on the bytes of a file (ext as ".ply", any case, picks the checks).
bool checkMeshBytes(const std::string& bytes, const std::string& ext, std::string& problem);

}  // namespace kestrin
