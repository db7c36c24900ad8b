#!/usr/bin/env python3
"""Checks that record_links.py finds raw pointers to freeable records in the project's styles,
fails on an unlisted one and on a stale list line, and passes the real sources with their list."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from record_links import ALLOW_FILE, check, find_checked, find_links  # noqa: E402

SRC = os.path.join(os.path.dirname(os.path.dirname(HERE)), "src")


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


class Finds(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("plain field", "a/r.h", "struct Holder {\n  SceneRecord* scene;\n};\n",
             ["a/r.h::Holder::scene"]),
            ("multi-declaration and const", "a/r.h",
             "struct H { const InstanceRecord *a, *b; int c, *d; InstanceRecord e; };\n",
             ["a/r.h::H::a", "a/r.h::H::b"]),
            ("arrays, pointer tables and containers", "a/r.h",
             "struct H {\n  SpaceObject* ships[4];\n  InstanceRecord** parts;\n"
             "  std::vector<ScriptTask*> tasks;\n  std::unordered_map<uint32_t, std::pair<CutRecord*, int>> cuts;\n"
             "  std::vector<SpaceObject> values;\n};\n",
             ["a/r.h::H::cuts", "a/r.h::H::parts", "a/r.h::H::ships", "a/r.h::H::tasks"]),
            ("checked references and owners are not raw", "a/r.h",
             "struct H {\n  RecordRef<SceneRecord> scene;\n  std::vector<RecordRef<SpaceObject>> objects;\n"
             "  std::unique_ptr<CutRecord> cut;\n};\n", []),
            ("functions, function pointers, comments and macros", "a/r.h",
             "#define FIELD(T) T* field\n"
             "struct H {\n  SceneRecord* Scene() const { SceneRecord* local = s_; return local; }\n"
             "  SceneRecord* Find(int id);\n  void (*cb)(SceneRecord* scene);\n"
             "  int x;  // SceneRecord* old;\n  /* CutRecord* gone; */\n"
             "  std::function<void(SpaceObject*)> hook;\n\n private:\n  SceneRecord* s_ = nullptr;\n};\n",
             ["a/r.h::H::s_"]),
            ("nested and derived structs", "a/r.h",
             "struct Ship : SpaceObject { int w; };\nstruct Outer {\n  struct Inner {\n    Ship* ship;\n  } rows[2];\n"
             "  union { int i; CameraRecord* camera; };\n  template <typename T> T* Cast();\n};\n",
             ["a/r.h::Outer::(anonymous)::camera", "a/r.h::Outer::Inner::ship"]),
            ("module state of a .cpp file", "a/m.cpp",
             "#include \"x.h\"\nextern SceneRecord* gElsewhere;\nSceneRecord* gScene = nullptr;\n"
             "namespace {\nstd::vector<InstanceRecord*> gQueue;\nint gCount;\n}  // namespace\n"
             "namespace outer {\nTakeRecord* gTake;\n}\n"
             "void Step(int n) {\n  InstanceRecord* local = nullptr;\n  static CutRecord* cached = nullptr;\n"
             "  if (n) { static std::vector<SpaceObject*> seen; }\n  auto x = static_cast<SceneRecord*>(nullptr);\n}\n"
             "const char* kNames[] = {\"a\", \"b\"};\n",
             ["a/m.cpp::Step::cached", "a/m.cpp::Step::seen", "a/m.cpp::gQueue", "a/m.cpp::gScene",
              "a/m.cpp::gTake"]),
            ("fields after a member function with a body", "a/c.cpp",
             "class Walk {\n public:\n  explicit Walk(SpaceObject* s) : ship_(s) {}\n"
             "  bool Still() const { return ship_ != nullptr; }\n\n private:\n  SpaceObject* ship_;\n"
             "  SceneRecord* scene_{nullptr};\n};\n",
             ["a/c.cpp::Walk::scene_", "a/c.cpp::Walk::ship_"]),
            ("a header's variables are found where they are defined", "a/m.h",
             "extern SceneRecord* gScene;\nSceneRecord* MakeScene();\n", []),
        ]
        for label, rel, text, expected in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as src:
                write_tree(src, {rel: text})
                self.assertEqual(find_links(src), expected)


class ListsChecked(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("fields, arrays, tables and containers", "a/r.h",
             "struct H {\n  RecordRef<SceneRecord> scene;\n  const RecordRef<SpaceObject> a, b[4];\n"
             "  RecordRef<InstanceRecord>* parts;  // owned table\n"
             "  std::vector<RecordRef<SpaceObject>> objects;\n  std::array<RecordRef<CutRecord>, 2> cuts{};\n"
             "  SceneRecord* raw;\n  int n;\n};\n",
             ["a/r.h::H::a", "a/r.h::H::b", "a/r.h::H::cuts", "a/r.h::H::objects", "a/r.h::H::parts",
              "a/r.h::H::scene"]),
            ("functions, parameters, locals and comments are not holders", "a/r.h",
             "struct H {\n  RecordRef<SceneRecord>* Slots(int n);\n  void Set(RecordRef<SceneRecord>& out);\n"
             "  void Walk() { RecordRef<SpaceObject> local(nullptr); }\n  // RecordRef<SpaceObject> old;\n"
             "  template <RecordRef<SceneRecord> H::*kField> void Clear();\n};\n", []),
            ("nested, class-private and module state", "a/m.cpp",
             "namespace {\nRecordRef<SpaceObject> gLast;\nclass Shooter {\n public:\n"
             "  bool Still() const { return ship_.Get(); }\n private:\n  RecordRef<SpaceObject> ship_;\n};\n}\n"
             "struct Outer {\n  struct Row {\n    RecordRef<InstanceRecord> entries[8];\n  } rows[2];\n};\n"
             "void Step() {\n  static RecordRef<SceneRecord> cached;\n  RecordRef<SceneRecord> local;\n}\n",
             ["a/m.cpp::Outer::Row::entries", "a/m.cpp::Shooter::ship_", "a/m.cpp::Step::cached",
              "a/m.cpp::gLast"]),
        ]
        for label, rel, text, expected in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as src:
                write_tree(src, {rel: text})
                self.assertEqual(find_checked(src), expected)

    def test_listing_of_the_real_sources(self):
        result = subprocess.run([sys.executable, os.path.join(HERE, "record_links.py"), "--checked", SRC],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        names = result.stdout.split()
        self.assertEqual(names, find_checked(SRC))
        for name in ("universe/universe.h::SpaceObject::instance", "universe/dock_ports.h::DockSlotRow::entries",
                     "simulation/weapons.cpp::gLastLaser"):
            self.assertIn(name, names)


class Fails(unittest.TestCase):
    def run_script(self, src, list_path):
        return subprocess.run([sys.executable, os.path.join(HERE, "record_links.py"), src, list_path],
                              capture_output=True, text=True)

    def test_real_sources_pass_with_their_list(self):
        problems, _summary = check(SRC, ALLOW_FILE)
        self.assertEqual(problems, [])

    def test_added_field_and_stale_line_fail(self):
        # A copy of the real sources with one more raw field in a real record, and the real list
        # with one line that names nothing.
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src")
            shutil.copytree(SRC, src)
            header = os.path.join(src, "universe", "universe.h")
            with open(header) as f:
                text = f.read()
            anchor = "  uint32_t beamWord;\n"
            self.assertIn(anchor, text)
            with open(header, "w") as f:
                f.write(text.replace(anchor, anchor + "  SceneRecord* extra;\n"))
            list_path = os.path.join(tmp, "record_links.txt")
            shutil.copy(ALLOW_FILE, list_path)
            result = self.run_script(src, list_path)
            self.assertEqual(result.returncode, 1, result.stdout)
            lines = result.stdout.splitlines()
            self.assertTrue(any(line.startswith("universe/universe.h::SpaceObject::extra:") for line in lines),
                            result.stdout)
            self.assertEqual(len(lines), 2, result.stdout)  # the finding and the summary

            with open(header, "w") as f:
                f.write(text)
            with open(list_path, "a") as f:
                f.write("universe/universe.h::SpaceObject::gone  # a field that was removed\n")
            result = self.run_script(src, list_path)
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertIn("universe/universe.h::SpaceObject::gone names no raw pointer any more", result.stdout)

            shutil.copy(ALLOW_FILE, list_path)
            self.assertEqual(self.run_script(src, list_path).returncode, 0)


if __name__ == "__main__":
    unittest.main()
