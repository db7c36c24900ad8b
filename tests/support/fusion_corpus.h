// Random assembler programs made of the statements the load fuses (the byte code's own fused
// sequences; operand tests and operations, stores into locals, element reads and writes, loop
// steps and their tests) and of near misses around them (deep or out-of-frame locals, single
// stray instructions), with locals of every kind of value. The loader tests fix what the fusion
// makes of them; the interpreter tests run them fused and plain and compare; the VM benchmark
// times their load at several sizes. With `forwardOnly` every jump goes forward and every local
// lies inside a stack deep enough for all the pops, so a program runs to its end, where it logs
// kFusionCorpusEnd and then its locals: a run that ended early lacks that line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

// The line a program's run logs when it reaches its end, as the tests' log writes it.
inline constexpr const char* kFusionCorpusEnd = "\"end\"";

inline std::string FusionCorpusProgram(uint32_t seed, bool forwardOnly, int snippets = 60) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return int(random() % uint32_t(n)); };
  // The parts of a braced list are made in order, as those of a chain of + are not (compilers
  // differ), so every compiler draws the same numbers for the same parts.
  auto join = [](std::initializer_list<std::string> parts) {
    std::string joined;
    for (const std::string& part : parts) joined += part;
    return joined;
  };
  auto oneOf = [&](std::initializer_list<const char*> names) { return std::string(names.begin()[pick(int(names.size()))]); };
  // Mostly locals near the top; now and then one out of a map byte's reach (inside the stack of a
  // program that runs) or, in a program only loaded, one above the top.
  auto local = [&] {
    int r = pick(20);
    return std::to_string(r == 0 && !forwardOnly ? 0 : r == 1 ? 300 : r == 2 ? 260 : 1 + pick(10));
  };
  auto operand = [&] {
    switch (pick(9)) {
      case 0: case 1: case 2: return "ldl " + local();
      case 3: return "ldg " + std::to_string(pick(2));
      case 4: return oneOf({"push0", "push1", "push2", "push3"});
      case 5: return "pushb " + std::to_string(pick(256) - 128);
      case 6: return "pushw " + std::to_string(pick(65536) - 32768);
      case 7: return "pushi " + std::to_string(int32_t(random()));
      default: return "pushb " + std::to_string(pick(7) - 1);
    }
  };
  auto variable = [&] { return pick(3) ? "ldl " + local() : "ldg " + std::to_string(pick(2)); };
  auto operation = [&] { return oneOf({"add", "sub", "mul", "div", "mod", "and", "or", "xor", "shl", "shr"}); };
  auto arith = [&] { return oneOf({"add", "sub", "mul"}); };
  auto test = [&] { return oneOf({"jne", "jeq", "jlt", "jgt", "jngt", "jnlt"}); };
  auto store = [&] { return pick(2) ? "mvl " + local() : "stl " + local() + "\npop"; };
  auto truth = [&] { return oneOf({"jt", "jf"}); };
  auto constant = [&] { return oneOf({"push0", "push1"}); };
  // A local, a global or the running object's variable (the global object's: the globals).
  auto anyVariable = [&] { return pick(2) ? "ldl " + local() : join({oneOf({"ldg ", "ldm "}), std::to_string(pick(2))}); };

  // A label before every snippet; jumps go to one of them (forward: one of the next few, or the end).
  auto target = [&](int at) {
    int to = forwardOnly ? std::min(at + 1 + pick(3), snippets) : pick(snippets + 1);
    return " L" + std::to_string(to);
  };
  std::string text = ".global int 7\n.global str \"g\"\n.func Main main frame=40\n.func Echo echo frame=4 params=1\n"
                     "main: check 40\n";
  // Values enough that the statements' pops, which outnumber their pushes (by two at most), never
  // bring the deepest local a program that runs names above the top; only loaded, a few.
  const int values = forwardOnly ? 320 + 2 * snippets : 40;
  for (int k = 0; k < values; ++k) {
    switch (pick(8)) {
      case 0: text += "pushd " + std::to_string(pick(100) - 50) + ".5\n"; break;
      case 1: text += "pushs \"t" + std::to_string(pick(3)) + "\"\n"; break;
      // A run could store a table into itself, a cycle no count frees: tables only for the load.
      case 2: text += forwardOnly ? "pushd 0.25\n" : "mktable 0\n"; break;
      case 3: text += "pushi " + std::to_string(int32_t(random())) + "\n"; break;
      default: text += "pushb " + std::to_string(pick(41) - 20) + "\n"; break;
    }
  }
  for (int at = 0; at < snippets; ++at) {
    std::string s;
    const std::string to = target(at);
    switch (pick(forwardOnly ? 26 : 19)) {
      case 0: s = join({variable(), "\n", operand(), "\n", test(), target(at)}); break;
      case 1: {
        int tail = pick(3);
        s = join({variable(), "\n", operand(), "\n", operation(), tail == 0 ? "\n" + store() : tail == 1 ? "\n" + arith() : ""});
        break;
      }
      case 2: s = join({"ldl ", local(), "\n", variable(), "\n", operand(), "\n", operation(), "\n", arith(), "\n", store()}); break;
      case 3: s = join({"ldl ", local(), "\n", variable(), "\n", operand(), "\n", operation()}); break;
      case 4: {
        s = operand() + "\n";
        if (pick(2)) {
          s += join({test(), target(at)});
        } else {
          s += operation();
          if (pick(2)) s += "\n" + store();
        }
        break;
      }
      case 5: s = join({arith(), "\n", store()}); break;
      case 6: s = join({"ldl ", local(), "\nldl ", local(), "\n", arith(), "\nstl ", local(), "\npop"}); break;
      case 7: s = join({"ldl ", local(), "\nldl ", local(), "\nstell ", local(), "\npop"}); break;
      case 8: s = join({"ldl ", local(), "\nldell ", local()}); break;
      case 9: s = join({"ldl ", local(), "\n", oneOf({"push0", "push1", "push2", "push3"}), "\n", test(), target(at)}); break;
      case 10: s = join({"ldl ", local(), "\nldl ", local(), "\n", test(), target(at)}); break;
      case 11: {
        std::string a = local();
        s = join({"ldl " + a + "\npush1\n", oneOf({"add", "sub"}), "\nstl " + std::to_string(std::stoi(a) + 1) + "\npop\njmp", target(at)});
        break;
      }
      case 12: s = "push1\nnative T_Log\npop"; break;
      case 13: s = "pop"; break;
      case 14: s = join({arith(), "\n", store()}); break;
      case 15: {
        // A loop's step whose jump lands on its test of the stepped local against any operand.
        std::string a = local();
        std::string onto = "T" + std::to_string(at);
        s = join({"ldl " + a + "\npush1\n", oneOf({"add", "sub"}), "\nstl " + std::to_string(std::stoi(a) + 1),
                  "\npop\njmp " + onto + "\n" + onto + ": ldl " + a + "\n", operand(), "\n", test(), target(at)});
        break;
      }
      case 16: {
        // A statement that stores into its own first local (`s = s % 3`, `s = s + i % 7`).
        std::string a = local();
        std::string into = std::to_string(std::stoi(a) + 1);
        std::string value = pick(2) ? join({oneOf({"push0", "push1", "push2", "push3", "pushb 3", "pushb -1"}), "\n", operation()})
                                    : join({variable(), "\n", operand(), "\n", operation(), "\n", arith()});
        s = join({"ldl " + a + "\n", value, "\n", pick(2) ? "mvl " + into : "stl " + into + "\npop"});
        break;
      }
      case 17: {
        // An element of a table of the snippet's own read into a sum (`s = s + t[k]`, the sum
        // stored into itself or elsewhere); the table is popped after, so no run keeps it.
        std::string a = local();
        std::string key = std::to_string(pick(4));
        s = join({"mktable 0\npushb ", std::to_string(pick(41) - 20), "\npushb " + key + "\nldl 3\nstel\npop\n",
                  pick(2) ? "pushb " + key : operand(), "\nldell 2\nldl " + a + "\n", arith(),
                  "\nstl ", pick(2) ? a : local(), "\npop\npop"});
        break;
      }
      // The byte code's own fused sequences (only in programs that run: the loader tests meet
      // them in these).
      case 19: s = join({operand(), "\n", anyVariable(), "\nldel"}); break;
      case 20: s = join({operand(), "\n", operand(), "\n", anyVariable(), "\nstel", pick(2) ? "\npop" : ""}); break;
      case 21: {
        std::string into = pick(2) ? "stl " + local() : join({oneOf({"stg ", "stm "}), std::to_string(pick(2))});
        s = join({into, "\n", pick(2) ? "pop" : "popn " + std::to_string(pick(3))});
        break;
      }
      case 22: {
        // A local stepped: as a statement, its new or its old value pushed, or its old value dropped.
        std::string a = local();
        const bool add = pick(2);
        s = join({"ldl " + a + "\npush1\n", add ? "add" : "sub", "\nstl " + std::to_string(std::stoi(a) + 1)});
        switch (pick(4)) {
          case 0: s += "\npop"; break;
          case 1: s += add ? "\npush1\nsub\npop" : "\npush1\nadd\npop"; break;
          case 2: s += add ? "\npush1\nsub" : "\npush1\nadd"; break;
          default: break;
        }
        break;
      }
      case 23: s = join({pick(3) ? constant() : operand(), "\n", pick(2) ? "not\n" : "", truth(), to}); break;
      case 24: {
        // A constant whose jump lands on a chain of jumps, ending at a conditional or not.
        const std::string chain = "M" + std::to_string(at), end = "N" + std::to_string(at);
        s = join({constant(), "\njmp ", chain, "\n", chain, ": jmp ", end, "\n", end, ": ",
                  pick(4) ? truth() + to : "pop"});
        break;
      }
      case 25: s = join({operand(), "\npush1\ncall echo"}); break;
      default: s = pick(2) ? operand() : operation(); break;
    }
    text.append("L").append(std::to_string(at)).append(": ").append(s).append("\n");
  }
  // The end: a mark, then every local a snippet may name, logged as it is.
  text.append("L").append(std::to_string(snippets)).append(": pushs \"end\"\npush1\nnative T_Log\npop\n");
  if (forwardOnly)
    for (int slot : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 260, 261, 300, 301})
      text.append("ldl ").append(std::to_string(slot)).append("\npush1\nnative T_Log\npop\n");
  // A function that answers its argument as "return the argument" does, which the load makes
  // one return.
  return text.append("push1\nnative T_Log\nret\necho: ldl 4\nldl 1\nstl 2\npop\nret\n");
}
