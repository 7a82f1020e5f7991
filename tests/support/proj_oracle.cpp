/*
 * Passes the points to the proj command through a temporary file and parses its output line by
 * line, pairing answers with points by position alone.
 */
#include "support/proj_oracle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <locale>
#include <sstream>

#include "support/test_env.h"

namespace halvarn::test {

std::vector<std::optional<std::pair<double, double>>> RunProj(const std::string& arguments,
                                                              const std::vector<std::pair<double, double>>& points) {
    TempDir dir("proj");
    const std::string input = (dir / "points.txt").string();
    {
        // The inner scope closes the stream, so the points are flushed to disk before the command
        // reads them.
        std::ofstream out(input);
        out.imbue(std::locale::classic());
        // 17 significant digits carry a double through text unchanged.
        out.precision(17);
        for (const auto& [x, y] : points) out << x << ' ' << y << '\n';
    }
    int status = -1;
    const std::string output = CommandOutput("proj " + arguments + " < '" + input + "'", &status);
    EXPECT_EQ(status, 0) << arguments;
    std::vector<std::optional<std::pair<double, double>>> answers;
    std::istringstream lines(output);
    lines.imbue(std::locale::classic());
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        double a = 0, b = 0;
        // A line without two numbers still adds an empty entry, or later answers would shift to
        // the wrong points.
        if (line.find('*') == std::string::npos && (fields >> a >> b))
            answers.emplace_back(std::make_pair(a, b));
        else
            answers.emplace_back();
    }
    EXPECT_EQ(answers.size(), points.size()) << output.substr(0, 200);
    // EXPECT does not stop the run, so a short result is padded with empty answers and a long one
    // cut.
    answers.resize(points.size());
    return answers;
}

}  // namespace halvarn::test
