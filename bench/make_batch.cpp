// Writes a news batch for the walk benchmark: COUNT articles of about
// MEAN_BYTES each (lengths spread evenly over 80% to 120% of it), each behind
// its header line "#! rnews <length>". The articles look like real ones: a
// header block that begins with "Path:", a blank line and a body of text
// lines, the last byte a line feed. No line of an article begins with "#", so
// `grep -c '^#! rnews '` counts exactly the headers. The same arguments always
// give the same bytes.
//
//   make_batch FILE COUNT MEAN_BYTES [SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A small, fixed pseudo-random sequence (splitmix64).
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }
};

constexpr const char* kWords[] = {
    "the",     "batch",  "news",    "article", "server", "feed",    "group",   "reply",  "thread",
    "posting", "header", "message", "reader",  "about",  "which",   "there",   "would",  "could",
    "system",  "Usenet", "spool",   "expire",  "history", "control", "cancel", "moderated",
    "und",     "nicht",  "eine",    "dass",    "wird",   "auch",    "noch",    "schon",  "Frage",
};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

// Body text: lines of words, at most 72 characters, none beginning with "#".
// Articles take slices of it that begin at a line start.
std::string MakeBodyPool(Random& random, std::size_t size) {
  std::string pool;
  pool.reserve(size + 128);
  while (pool.size() < size) {
    std::string line;
    const std::size_t width = 30 + random.Below(43);
    while (line.size() < width) {
      if (!line.empty()) line += ' ';
      line += kWords[random.Below(kWordCount)];
    }
    if (random.Below(7) == 0) line = "> " + line;
    pool += line;
    pool += '\n';
  }
  return pool;
}

std::string HeaderBlock(std::size_t serial, Random& random) {
  const std::string n = std::to_string(serial);
  return "Path: news.example.org!feed" + std::to_string(random.Below(9)) +
         ".example.net!not-for-mail\n"
         "From: Reader " + n + " <reader" + n + "@example.org>\n"
         "Newsgroups: de.comp.misc,de.test\n"
         "Subject: Re: article " + n + "\n"
         "Date: Mon, 23 Dec 2024 08:00:00 +0100\n"
         "Message-ID: <" + n + ".batch@example.org>\n"
         "Lines: " + std::to_string(10 + random.Below(90)) + "\n"
         "\n";
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: %s FILE COUNT MEAN_BYTES [SEED]\n", argv[0]);
    return 2;
  }
  const std::size_t count = std::strtoull(argv[2], nullptr, 10);
  const std::size_t mean = std::strtoull(argv[3], nullptr, 10);
  Random random{argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 1};
  if (mean < 400) {
    std::fprintf(stderr, "MEAN_BYTES must be at least 400\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const std::size_t low = mean * 8 / 10;
  const std::size_t spread = mean * 4 / 10 + 1;
  const std::string pool = MakeBodyPool(random, mean * 2 + 4096);
  for (std::size_t serial = 1; serial <= count; ++serial) {
    const std::size_t length = low + random.Below(spread);
    std::string article = HeaderBlock(serial, random);
    // A slice of the pool from a line start on, cut to the length, its last
    // byte a line feed.
    std::size_t start = random.Below(pool.size() - mean * 2);
    start = pool.find('\n', start) + 1;
    article.append(pool, start, length - article.size());
    article.back() = '\n';
    const std::string header = "#! rnews " + std::to_string(article.size()) + "\n";
    std::fwrite(header.data(), 1, header.size(), out);
    std::fwrite(article.data(), 1, article.size(), out);
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
