/* arbor: trees of texts kept in member lists, node addresses, the tree list and tree files,
 * walks, search and comparison.
 *
 * Conventions, once for the whole header:
 *  - A node is one member list of <dbferry/member_list.h>, known by its uint32_t handle (0 for
 *    none). Member 0 is the node's data (a text, or a block for the functions ending in 1),
 *    member 1 the parent's handle as a 4-byte block (zero for a root), members 2, 3, ... the
 *    children's handles in child order. A tree is known by its root.
 *  - A node address is a path text from a starting node: "*" names the start itself, each
 *    further "*k" moves to child k and "*-1" to the parent, as in "*0*2". Addresses that arbor
 *    writes are canonical ("*" for a root, else "*k" per level with k in plain decimal) and count
 *    from the root of the whole tree. A function that resolves an address removes the blanks
 *    from the caller's text, so the text must be writable; its first byte must be "*".
 *  - A tree list has one text member per node in depth-first pre-order (a node before its
 *    descendants, children in order): the parent's line number in decimal ("-1" for the root),
 *    a tab, and the node's data. A tree file holds one member per line. Texts have no length
 *    limit; a node text that contains LF or CR does not survive a file.
 *  - Results: 1 or a handle for success, 0 for failure, unless a contract lists other codes.
 *    Buffers belong to the caller and must hold what is copied into them.
 *  - Every list or tree returned is new and the caller's: DelTree releases a tree, DELallStrP
 *    a list.
 *  - No function recurses by tree depth; the conversions and walks cost time in proportion to
 *    the nodes and texts they handle.
 *  - The module variables below record what the walks, the conversion walk and the comparison
 *    were working on; each call sets its variable, so two calls of one walk must not overlap.
 */
#ifndef DBFERRY_ARBOR_H
#define DBFERRY_ARBOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Module variables -------------------------------------------------------------------- */

extern uint32_t PR;   /* the address list of the last WaysInTreeToList */
extern uint32_t PR_0; /* the address list of the last SearchInTree */
extern uint32_t PR_1; /* the address list of the last SearchEndsInTree */
extern uint32_t PR_2; /* the address list of the last NodesOnLevelToList */
extern uint32_t PR_3; /* the tree list of the last TreeToList_ or TreeToList (0 after TreeToFile,
                         whose list is released) */
extern uint32_t PR_4; /* the carried argument of the last CompareTrees */

/* ---- Creation, linking and deletion ------------------------------------------------------ */

/* New root whose data is a copy of text, with no children; 0 on failure. */
uint32_t MakeRootElement(const char *text);
/* New root whose data is a block of size bytes; 0 on failure. */
uint32_t MakeRootElement1(const void *data, int size);
/* Makes subtree the last child of node and sets its parent to node: 1; 0 when node or subtree
 * is not a node, both are the same node, or the child cannot be added (nothing changes).
 * subtree should be a root of another tree: that is not checked. */
int AddNewTreeToNodeEnd(uint32_t node, uint32_t subtree);
/* Inserts subtree as child position (0 <= position <= number of children; the children from
 * position on move up by one) and sets its parent to node: 1; 0 otherwise (nothing changes). */
int AddTreeToNode(uint32_t node, uint32_t subtree, int position);
/* Puts subtree in the place of child position and sets its parent to node; returns the former
 * child, which is not released and still names node as its parent. 0 when position names no
 * child or subtree is not a node (nothing changes). */
uint32_t RepTreeInNode(uint32_t node, uint32_t subtree, int position);
/* Releases node and all its descendants: 1; 0 when node names no list. A parent still lists
 * the released node. Allocates nothing, so it cannot fail half-way. */
int DelTree(uint32_t node);
/* Takes child position out of node and releases it with its descendants: 1; 0 when there is
 * no such child (nothing changes). */
int DelTreeInNode(uint32_t node, int position);
/* Exchanges children first and second of the node at address (resolved from start): 1; 0 when
 * the address does not resolve or either position names no child. */
int ChangeMembersInTree(uint32_t start, char *address, int first, int second);

/* ---- Navigation -------------------------------------------------------------------------- */

/* Child position of node; 0 when there is none. */
uint32_t GetOneOfNextAddresses(uint32_t node, int position);
/* Parent of node; 0 for a root or a handle that names no node. */
uint32_t GetPrevAddress(uint32_t node);
/* Root of node's tree (node itself for a root); 0 for 0 or a handle that names no node. */
uint32_t FindRoot(uint32_t node);
/* Number of children: the node's member count minus 2 (so -2 for 0). */
int LenInNode(uint32_t node);
/* node's position among its parent's children; -1 for a root, -2 for 0 (or a handle that names
 * no node) or a parent without children, -3 when the parent does not list node, lower codes
 * for a damaged parent. */
int WhatIsMyNumber(uint32_t node);
/* Writes node's canonical address with its NUL into buffer: "*" for a root, "*0*2" for child 2
 * of child 0 of the root. 1; 0 (buffer unchanged) for 0, a handle that names no node, or an
 * ancestor that its parent does not list. buffer must hold a "*" and the position's digits
 * per level, and the NUL. */
int WhatIsMyWay(uint32_t node, char *buffer);
/* The node that address names counted from start; 0 when it names none. When the first byte
 * is "*", the blanks are removed from address in place (also when it then names nothing);
 * empty steps are skipped; a step reads as atoi reads it (a number too large for an int names
 * no child); a step below -1 and a step above a root make the address name nothing.
 * "* 0 * 1" names child 1 of child 0 and reads "*0*1" afterwards; " *0" names nothing. */
uint32_t GetNodeAddress(uint32_t start, char *address);

/* ---- Data of a node ---------------------------------------------------------------------- */

/* Copies node's data text with its NUL into buffer: 1; 0 for no node or no buffer. */
int ReadInNode(uint32_t node, char *buffer);
/* Copies size bytes of node's data into buffer: 1; 0 for no node, no buffer or a bad size. */
int ReadInNode1(uint32_t node, void *buffer, int size);

/* ---- Operations through an address (each resolves address from start first) ------------- */

/* The node's data text into buffer: 1; 0 when unresolved. */
int ReadOnAddress(uint32_t start, char *address, char *buffer);
/* size bytes of the node's data into buffer: 1; 0 when unresolved. */
int ReadOnAddress1(uint32_t start, char *address, void *buffer, int size);
/* Replaces the node's data by a copy of text: 1; 0 when unresolved or on failure. */
int RepOnAddress(uint32_t start, char *address, const char *text);
/* Replaces the node's data by a block of size bytes: 1; 0 when unresolved or on failure. */
int RepOnAddress1(uint32_t start, char *address, const void *data, int size);
/* Number of children of the node; -1 when unresolved. */
int LenOnAddress(uint32_t start, char *address);
/* Appends a new node with a copy of text as the node's last child: 1; 0 when unresolved or
 * the node cannot be made or added. */
int AddToEndOnAddress(uint32_t start, char *address, const char *text);
/* The same with a data block of size bytes. */
int AddToEndOnAddress1(uint32_t start, char *address, const void *data, int size);

/* ---- Tree list and tree files ------------------------------------------------------------ */

/* New tree list of the tree at tree (a node with a parent is taken as the root of its own
 * subtree, its line's parent number "-1"); 0 on failure. The tree is not changed. Sets PR_3
 * to the list (not for a handle that names no node). R(X(Z), Y) gives "-1\tR", "0\tX",
 * "1\tZ", "0\tY". */
uint32_t TreeToList(uint32_t tree);
/* Appends the tree list of the tree at node to list (a new list when list is 0) and returns the
 * list; 0 on failure. Line numbers go on from the members of list; node's own line has the
 * parent number "-1" even when node has a parent. Replaces each visited node's data by its line
 * number in decimal. Sets PR_3 to list on entry (not for node 0), and to the new list. */
uint32_t TreeToList_(uint32_t node, uint32_t list);
/* destination 0: returns a copy of the tree at node (taken as the root of its own subtree).
 * Otherwise adds node and its descendants to destination, each copy as the last child of the
 * node that its source parent's address (counted from the root of node's tree) names there,
 * and returns destination; a descendant whose parent's address names nothing there is left
 * out with its subtree. 0 when node is no node, or, with a destination, node is a root, the
 * address of its parent names nothing in destination or destination is in node's tree. */
uint32_t CopyTree(uint32_t node, uint32_t destination);
/* Root of a new tree built from a tree list; 0 for an empty or malformed list (a member
 * without a tab or parent field, a first parent number that is not negative, a later one that
 * is not an earlier line); nothing is left behind then. The parent field is the first
 * tab-separated word, read as atoi reads it; the data is everything after the first tab.
 * The list is not changed. */
uint32_t ListToTree(uint32_t list);
/* New list of the lines of a text file, every LF and CR removed from each line (a NUL ends a
 * line's text); 0 when the file cannot be opened or has no lines. Lines of any length are read
 * whole; a blank line gives an empty member; a read error ends the list early. */
uint32_t TextFileToList_std(const char *path);
/* Root of the tree read from a tree file (LF or CR LF line ends); 0 when the file cannot be
 * opened or read, is empty, or is no tree list (a blank line is a malformed member). */
uint32_t FileToTree(const char *path);
/* Writes the tree list of tree (taken as a root, as by TreeToList) to the file path, created
 * or replaced, one line per member with LF ends: 1; 0 when an argument is 0, tree is no node or
 * the file cannot be written. Sets PR_3 to 0 once it gets to the writing: the list written is
 * not kept. */
int TreeToFile(uint32_t tree, const char *path);
/* Appends every member of list (the members from list on, counted before the first is added)
 * as a new last child, a text node, of the node at address resolved from start: 1; 0 when an
 * argument is 0, the list is empty, the address does not resolve or a node cannot be added
 * (the children added before stay). */
int AddListOnAddress(uint32_t start, uint32_t list, char *address);
/* Lower-cases text in place: Latin A-Z and the upper-case letters of code page 866. */
void ToLOW1(char *text);

/* ---- Walks, search and comparison -------------------------------------------------------- */

/* The collecting walks append, in pre-order, the canonical addresses of the qualifying nodes
 * of the subtree at node to list, or to a new list when list is 0 (then 0 when none
 * qualifies), and return that list. Addresses count from the root of the whole tree, also when
 * node is an inner node. Node 0, or a handle that names no node, gives 0 and leaves the walk's
 * variable alone; otherwise the variable is set to list on entry and holds the returned list.
 * An address that cannot be stored (memory exhausted) is missing and the walk goes on.
 * For R with children X (child Z) and Y: WaysInTreeToList(R, 0) gives "*", "*0", "*0*0", "*1";
 * WaysInTreeToList(X, 0) gives "*0", "*0*0". */

/* Every node. Sets PR. */
uint32_t WaysInTreeToList(uint32_t node, uint32_t list);
/* The nodes whose data text (up to its NUL) equals text; none for a null text. Sets PR_0. */
uint32_t SearchInTree(uint32_t node, const char *text, uint32_t list);
/* The leaves, nodes without children: "*0*0", "*1" from R above. Sets PR_1. */
uint32_t SearchEndsInTree(uint32_t node, uint32_t list);
/* The nodes whose depth (steps of the canonical address, 0 for a root) equals level: "*0",
 * "*1" for level 1 from R above. Sets PR_2. */
uint32_t NodesOnLevelToList(uint32_t node, int level, uint32_t list);
/* New list of the data texts of the children of the node at address (resolved from start, its
 * blanks removed in place), in child order; 0 when start is 0, the address does not resolve,
 * the node has no children or memory runs out. NodesFromNodeToList(R, "*") gives "X", "Y". */
uint32_t NodesFromNodeToList(uint32_t start, char *address);
/* The same with block members of size bytes each, the data cut to size or filled up with
 * zero bytes; 0 also for a negative size. */
uint32_t NodesFromNodeToList1(uint32_t start, char *address, int size);
/* 0 when the trees are equal: same data texts, and every child of first matched by position
 * with an equal child of second (children of second past first's last are not compared, so
 * CompareTrees(smaller, larger) can give 0 where CompareTrees(larger, smaller) gives 1); 1 when
 * they differ; -1 when first or second is 0 or names no node, or memory runs out. Sets PR_4 to
 * carried unless first or second is 0. */
int CompareTrees(uint32_t first, uint32_t second, uint32_t carried);
/* Number of "*"-separated levels of a node address, blanks ignored: 0 for "*", "" and a null
 * text, 1 for "*0", "**" and "* ", 2 for "*0*2". */
int CountWords1_42(const char *text);
/* The same count with blank as the ignored character and separator in place of "*":
 * CountWords1("a_._b", '_', '.') == 2, CountWords1(".", ' ', '.') == 0. */
int CountWords1(const char *text, char blank, char separator);

#ifdef __cplusplus
}
#endif

#endif /* DBFERRY_ARBOR_H */
