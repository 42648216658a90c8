#pragma once
// The knowledge graph the Studio shows: ten concept nodes of the working method, with their
// scores, canvas positions and the links between them. Value records only; the store loads
// the default graph once.

#include <QColor>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrix {

struct KnowledgeNode {
    std::string id;
    std::string group;
    std::string colorHex;
    std::string desc;
    std::string what;
    std::string how;
    std::string whenWhy;
    std::string sot;
    int elicit = 0;
    int rep = 0;
    int trans = 0;
    int repro = 0;
    double x = 0;
    double y = 0;
    double vx = 0;
    double vy = 0;

    // Chosen by the group (never by colorHex); gray for an unknown group.
    [[nodiscard]] QColor color() const;

    friend bool operator==(const KnowledgeNode&, const KnowledgeNode&) = default;
};

struct KnowledgeLink {
    std::string sourceId;
    std::string targetId;

    [[nodiscard]] std::string identity() const { return sourceId + "->" + targetId; }

    friend bool operator==(const KnowledgeLink&, const KnowledgeLink&) = default;
};

struct KnowledgeGraph {
    std::vector<KnowledgeNode> nodes;
    std::vector<KnowledgeLink> links;
};

// The default graph; each node's source path is `dataRoot` joined with its relative path.
[[nodiscard]] KnowledgeGraph defaultKnowledgeGraph(const std::filesystem::path& dataRoot);

} // namespace tavrix
