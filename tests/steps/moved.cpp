// Strings moved from: a long one, whose heap text the new string takes
// over, a short one, copied out of the old one's own buffer, and one whose
// size counts bytes, not letters. Each moved-from string is left empty.
#include <string>
#include <utility>

int main()
{
    std::string a = "a text longer than fifteen";
    std::string s = "short";
    std::string word = "città";
    std::string b = std::move(a);
    std::string t = std::move(s);
    std::string kept = std::move(word);
    b += "!";
    return a.empty() && b.size() == 27 && kept.size() == 6 ? 0 : 1;
}
