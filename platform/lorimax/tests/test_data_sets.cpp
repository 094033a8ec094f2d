// Data sets of every type, matrix storage, use counts over lists and files, data files.
#include "live_counts.h"
#include "lorimax/data_set_2d.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/data_set_list.h"
#include "lorimax/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace lorimax;

namespace {
int lines(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// Fills a set of any type with a few distinct values.
void fill(DataSet* s) {
    // Casts by Type(), so each case must name the class that really carries that type. Called
    // twice on the same source in the copy test, so every case has to work on a set that already
    // holds data.
    switch (s->Type()) {
    case DataSet::STRING: {
        auto* d = static_cast<DataSet_string*>(s);
        d->AddElement("a");
        d->AddElement("bc");
        break;
    }
    case DataSet::MATRIX_DBL:
    case DataSet::MATRIX_FLT: {
        auto* d = static_cast<DataSet_2D*>(s);
        d->AllocateHalfStorage(3);
        // Visits the upper half only, six elements with distinct values: (1, 2) gets 1 + 10 + 2 =
        // 13, and reading (2, 1) must find the same one.
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = i; j < 3; ++j)
                d->SetElementAt(i, j, 1.0 + static_cast<double>(10 * i + j));
        break;
    }
    case DataSet::GRID_FLT:
    case DataSet::GRID_DBL: {
        auto* d = static_cast<DataSet_3D*>(s);
        d->AllocateGrid(2, 3, 4, GridBin(Vec3(1, 2, 3), Vec3(0.5, 0.5, 0.5)));
        static_cast<DataSet_3D*>(s)->Add(0, nullptr);
        if (s->Type() == DataSet::GRID_FLT)
            static_cast<DataSet_GridFlt*>(s)->SetElement(1, 2, 3, 7.5f);
        else
            static_cast<DataSet_GridDbl*>(s)->SetElement(1, 2, 3, 7.5);
        break;
    }
    case DataSet::MODES: {
        // Two modes of three components, stored one after the other; index 4, which values()
        // reads, is the middle component of the second mode.
        const double ev[2] = {4.0, 9.0}, vec[6] = {1, 0, 0, 0, 1, 0};
        static_cast<DataSet_Modes*>(s)->SetModes(false, 2, 3, ev, vec);
        break;
    }
    case DataSet::MAT3X3:
        static_cast<DataSet_Mat3x3*>(s)->AddMat3x3(Matrix_3x3(1, 2, 3));
        break;
    case DataSet::VECTOR:
        static_cast<DataSet_Vector*>(s)->AddVxyz(Vec3(1, 2, 3), Vec3(4, 5, 6));
        break;
    case DataSet::COORDS:
    case DataSet::REF_FRAME: {
        Topology t;
        t.AddTopAtom(Atom("O", -0.8, 16.0, "OW"), Residue("WAT", 1, ' ', ' '));
        t.AddTopAtom(Atom("H1", 0.4, 1.0, "HW"), Residue("WAT", 1, ' ', ' '));
        auto* c = static_cast<DataSet_Coords*>(s);
        c->SetTopologyAndInfo(t, CoordinateInfo());
        // Taken after the topology is set, because the frame needs room for its two atoms: index 4
        // below is the y coordinate of the second.
        Frame f = c->AllocateFrame();
        f.xAddress()[4] = 0.1 + 0.2; // not a round number: read back bit for bit
        c->AppendFrame(f);
        break;
    }
    case DataSet::TOPOLOGY: {
        Topology t;
        t.AddTopAtom(Atom("CA", 0.1, 12.0, "CT"), Residue("ALA", 1, ' ', ' '));
        static_cast<DataSet_Topology*>(s)->SetTop(t);
        break;
    }
    default:
        // The remaining types are filled through the 1D interface. A set that is not 1D fails the
        // cast and stays as it was made.
        if (auto* d = dynamic_cast<DataSet_1D*>(s)) {
            d->SetY(0, 1.5);
            d->SetY(3, -2.25);
        }
    }
}

// The set's values as text (all of them), to compare a copy with its source.
std::string values(const DataSet* s) {
    std::string t = std::to_string(s->Size()) + ":";
    if (const auto* c = dynamic_cast<const DataSet_Coords*>(s)) {
        for (std::size_t i = 0; i < s->Size(); ++i) {
            Frame f = c->AllocateFrame();
            // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not
            // compile in a function returning a string.
            EXPECT_EQ(c->ReadFrame(static_cast<int>(i), f), 0);
            char b[64];
            // Hexadecimal floating point writes every bit of the double, so two texts are equal
            // only if the coordinates are identical; a rounded decimal could hide a small loss.
            std::snprintf(b, sizeof b, "%a,", f.xAddress()[4]);
            t += b;
        }
        return t + std::to_string(c->Top().Natom());
    }
    if (const auto* top = dynamic_cast<const DataSet_Topology*>(s))
        return t + top->Top().Brief(nullptr);
    if (const auto* m = dynamic_cast<const DataSet_Modes*>(s))
        return t + std::to_string(m->Eigenvalue(1)) + std::to_string(m->Eigenvectors()[4]);
    // Collects the output as text through Text(). The loop moves only the first index, so the grid
    // and matrix sets get some elements appended through their own accessors below.
    LorimaxFile f;
    for (std::size_t i = 0; i < s->Size(); ++i)
        s->WriteBuffer(f, {i, 0, 0});
    if (const auto* g = dynamic_cast<const DataSet_3D*>(s))
        t += std::to_string(g->GridValueAt(1, 2, 3));
    // Reads the pair in both orders; with half storage both must reach the same element.
    if (const auto* m = dynamic_cast<const DataSet_2D*>(s))
        t += std::to_string(m->ElementAt(2, 1)) + std::to_string(m->ElementAt(1, 2));
    return t + f.Text();
}
} // namespace

TEST(DataSets, EveryTypeIsMadeCopiedAndIndependent) {
    // 29 is the number that AddSet must refuse. Repeated numbers, such as 4 or 9, add further
    // unnamed sets of a type already in the list, which the automatic names have to keep apart.
    const std::vector<int> numbers = {29, 0, 1, 2,  3, 4,  4,  5,  5,  6,  14, 14, 7,
                                      8,  9, 9, 10, 9, 11, 12, 12, 13, 15, 15, 16};
    // The list lives in an inner block, so its destructor has run when the count is compared at
    // the end; a set or copy that was not released would leave the count higher.
    const long sets_before = live::data_sets;
    {
        DataSetList list;
        for (const int n : numbers) {
            const auto type = static_cast<DataSet::DataType>(n);
            SCOPED_TRACE(n);
            testing::internal::CaptureStderr();
            DataSet* s = list.AddSet(type, MetaData());
            const std::string err = testing::internal::GetCapturedStderr();
            if (n == 29) {
                EXPECT_EQ(s, nullptr);
                EXPECT_EQ(lines(err), 1);
                continue;
            }
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(err, "");
            EXPECT_EQ(s->Type(), type);
            // rfind with position 0 can match only at the start, so this asks whether the
            // automatic name begins with the type's name, as in DOUBLE_0.
            EXPECT_EQ(s->Name().rfind(DataSet::TypeName(type), 0), 0u) << s->Name();
            fill(s);
            // A trajectory set cannot be copied: the attempt gives null and one error line. The
            // case ends here because the comparisons below need a copy.
            if (type == DataSet::TRAJ) {
                testing::internal::CaptureStderr();
                EXPECT_EQ(list.AddCopyOfSet(s), nullptr);
                EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1);
                continue;
            }
            const std::string before = values(s);
            DataSet* c = list.AddCopyOfSet(s);
            ASSERT_NE(c, nullptr);
            EXPECT_NE(c, s);
            EXPECT_EQ(c->Type(), type);
            EXPECT_EQ(values(c), before);
            // Changing the source leaves the copy alone.
            fill(s);
            // Refilling writes the same values again into a 1D set or a matrix, so storage shared
            // with the copy would go unnoticed. The 99.0 makes it show, at places that values()
            // reads.
            if (auto* d = dynamic_cast<DataSet_1D*>(s))
                d->SetY(0, 99.0);
            if (auto* m = dynamic_cast<DataSet_2D*>(s))
                m->SetElementAt(1, 2, 99.0);
            EXPECT_EQ(values(c), before);
        }
        // Unnamed sets of one type get distinct names.
        EXPECT_NE(list.GetDataSet("DOUBLE_0"), nullptr);
        EXPECT_NE(list.GetDataSet("DOUBLE_0"), list.GetDataSet("DOUBLE_1"));
    }
    EXPECT_EQ(live::data_sets, sets_before);
}

TEST(DataSets, MatrixStorage) {
    // The arguments are the column count, then x, then y, and the index is y * columns + x: 2 * 4
    // + 1 = 9.
    EXPECT_EQ(Matrix<double>::calcFullIndex(4, 1, 2), 9);
    struct Case {
        const char* kind;
        std::function<int(Matrix<double>&)> alloc;
        std::size_t size;
        // storage index of (x, y) for x, y in 0..2; -1 no place
        int map[3][3];
    };
    // Full storage runs along x first: (1, 2) is at 2 * 3 + 1 = 7. Half storage keeps the diagonal
    // and stores (x, y) and (y, x) once: row 0 takes places 0 to 2, row 1 starts at 3, so (1, 2)
    // is at 4. Triangle storage leaves the diagonal out, so (1, 2) is at 2 and a diagonal element
    // reads as 0.0.
    const std::vector<Case> cases = {
        {"full 3x3",
         [](Matrix<double>& m) { return m.resize_full(3, 3); },
         9,
         {{0, 3, 6}, {1, 4, 7}, {2, 5, 8}}},
        {"half 3",
         [](Matrix<double>& m) { return m.resize_half(3); },
         6,
         {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}}},
        {"tri 3",
         [](Matrix<double>& m) { return m.resize_tri(3); },
         3,
         {{-1, 0, 1}, {0, -1, 2}, {1, 2, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Matrix<double> m;
        ASSERT_EQ(c.alloc(m), 0);
        ASSERT_EQ(m.size(), c.size);
        // addElement returns 1 when it stored the value and 0 when there was no room, the reverse
        // of the resize calls, where 0 is success.
        for (std::size_t i = 0; i < c.size; ++i)
            EXPECT_EQ(m.addElement(10.0 + static_cast<double>(i)), 1);
        EXPECT_EQ(m.addElement(-1.0), 0); // full: nothing stored
        for (std::size_t x = 0; x < 3; ++x)
            for (std::size_t y = 0; y < 3; ++y) {
                const int at = c.map[x][y];
                EXPECT_EQ(m.element(x, y), at < 0 ? 0.0 : 10.0 + at) << x << "," << y;
            }
        for (std::size_t i = 0; i < c.size; ++i)
            EXPECT_EQ(m[i], 10.0 + static_cast<double>(i));
    }
    EXPECT_EQ(Matrix<double>::calcFullIndex(4, 1, 2), 9);
    EXPECT_EQ(Matrix<double>::calcFullIndex(7, 0, 0), 0);
    // Without a resize there is no room at all, so the first element is already refused.
    Matrix<double> empty;
    EXPECT_EQ(empty.addElement(1.0), 0);
    EXPECT_EQ(empty.size(), 0u);
    DataSet_MatrixDbl d;
    ASSERT_EQ(d.Allocate({4, 2}), 0);
    EXPECT_EQ(d.StorageKind(), 0);
    EXPECT_EQ(d.RowCount(), 4u); // x rows, y columns
    EXPECT_EQ(d.ColumnCount(), 2u);
    // With 4 as the first extent, (3, 1) is stored at 1 * 4 + 3 = 7, the index read back next.
    d.SetElementAt(3, 1, 5.0);
    EXPECT_EQ(d[7], 5.0);
    // Allocating again replaces the full layout. A triangle of 4 holds 4 * 3 / 2 = 6 elements,
    // none of them on the diagonal.
    d.AllocateTriangleStorage(4);
    EXPECT_EQ(d.StorageKind(), 2);
    EXPECT_EQ(d.Size(), 6u);
    EXPECT_EQ(d.ElementAt(2, 2), 0.0);
}

TEST(DataSets, UseCountsOverListsFilesAndViews) {
    enum Step { remove_a, remove_b, clear_a, clear_b, delete_a, delete_b, release_view, drop_file };
    struct Case {
        const char* name;
        std::vector<Step> order;
    };
    // A remove step needs a live list that still has the set, and s itself must be alive. In the
    // orders that use remove, something else still holds s at that point. Keep to this when adding
    // an order.
    const std::vector<Case> cases = {
        {"remove from both, then views", {remove_a, remove_b, release_view, drop_file}},
        {"views first", {release_view, remove_b, clear_a, drop_file}},
        {"clear both", {clear_a, clear_b, release_view, drop_file, delete_a, delete_b}},
        {"delete lists under a view", {delete_b, delete_a, drop_file, release_view}},
        {"file last", {delete_a, release_view, clear_b, drop_file}},
    };
    const long sets_before = live::data_sets, lists_before = live::data_set_lists,
               files_before = live::data_files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On the heap and held by hand, so that Drop() gives up the last hold and deletes the list
        // at the step the order chooses, not at the end of a scope.
        auto* a = new DataSetList;
        auto* b = new DataSetList;
        a->Hold();
        b->Hold();
        DataSet* s = a->AddSet(DataSet::DOUBLE, MetaData("shared"));
        ASSERT_NE(s, nullptr);
        static_cast<DataSet_double*>(s)->AddElement(3.0);
        ASSERT_EQ(b->AddSet(s), 0);
        ASSERT_EQ(b->AddSet(s), 0); // a second appearance, given back at once
        EXPECT_EQ(s->UseCount(), 3);
        // Takes away one of the two appearances in b; the other stays, so b still holds the set
        // when the steps begin.
        ASSERT_EQ(b->RemoveSet(s), 0);
        Held<DataSet> view(s); // a binding's wrapper
        // Shares the values, not the set: it does not add to the use count, and it is kept to the
        // end of the case to be read after the set has gone.
        auto block = static_cast<DataSet_double*>(s)->Block();
        auto* files = new DataFileList;
        files->Hold();
        ASSERT_NE(files->AddSetToFile(FileName(testing::TempDir() + "/uc.dat"), s), nullptr);
        // One use each for list a, the appearance left in b, the view and the file: 3 - 1 + 1 + 1
        // = 4.
        EXPECT_EQ(s->UseCount(), 4);
        for (const Step st : c.order) {
            switch (st) {
            case remove_a:
                EXPECT_EQ(a->RemoveSet(s), 0);
                break;
            case remove_b:
                EXPECT_EQ(b->RemoveSet(s), 0);
                break;
            case clear_a:
                a->Clear();
                break;
            case clear_b:
                b->Clear();
                break;
            case delete_a:
                if (a) {
                    a->Drop();
                    // Nulled so that neither a repeated step nor the clean-up after the loop drops
                    // the list twice.
                    a = nullptr;
                }
                break;
            case delete_b:
                if (b) {
                    b->Drop();
                    b = nullptr;
                }
                break;
            case release_view:
                view.reset();
                break;
            case drop_file:
                // There is no null check here, unlike for the lists, so an order may name
                // drop_file only once.
                files->Drop();
                files = nullptr;
                break;
            }
        }
        // Releases whatever the order left alive, so the counts below can be compared for every
        // case.
        if (a)
            a->Drop();
        if (b)
            b->Drop();
        if (files)
            files->Drop();
        view.reset();
        // The storage viewed stays readable after the set has gone.
        EXPECT_EQ((*block)[0], 3.0);
        // The block is still held here, so this also shows that keeping the values does not keep
        // the set alive.
        EXPECT_EQ(live::data_sets, sets_before);
        EXPECT_EQ(live::data_set_lists, lists_before);
        EXPECT_EQ(live::data_files, files_before);
    }
    // A viewed block outlives a resize: the set moves on.
    DataSet_double d;
    d.AddElement(1.0);
    // Holding v must stop the set from growing in the same storage: v keeps its one element while
    // d goes on to 1 + 1000.
    auto v = d.Block();
    for (int i = 0; i < 1000; ++i)
        d.AddElement(i);
    EXPECT_EQ(v->size(), 1u);
    EXPECT_EQ((*v)[0], 1.0);
    EXPECT_EQ(d.Size(), 1001u);
}

TEST(DataSets, ListQueries) {
    DataSetList list;
    DataSet* a = list.AddSet(DataSet::DOUBLE, MetaData("rmsd", "fit", -1));
    DataSet* b = list.AddSet(DataSet::DOUBLE, MetaData("rmsd"));
    DataSet* t = list.AddSet(DataSet::TOPOLOGY, MetaData("top"));
    DataSet* r = list.AddSet(DataSet::REF_FRAME, MetaData("ref"));
    ASSERT_TRUE(a && b && t && r);
    EXPECT_EQ(a->Legend(), "rmsd[fit]");
    EXPECT_EQ(list.GetDataSet("rmsd[fit]"), a);
    // A bare name matches whatever the aspect, so both "rmsd" sets qualify and the one added first
    // is returned.
    EXPECT_EQ(list.GetDataSet("rmsd"), a); // first in list order
    EXPECT_EQ(list.GetDataSet("nothing"), nullptr);
    // The legend is a search key too, and changing it takes effect for the next lookup.
    b->SetLegend("second");
    EXPECT_EQ(list.GetDataSet("second"), b);
    testing::internal::CaptureStderr();
    // Name and aspect are already taken by a DOUBLE set; the different type does not make the new
    // set distinct.
    EXPECT_EQ(list.AddSet(DataSet::FLOAT, MetaData("rmsd", "fit", -1)), nullptr);
    // The address is not that of any set in the list. RemoveSet must settle this by comparing
    // pointers, since there is no DataSet behind it to read.
    EXPECT_EQ(list.RemoveSet(reinterpret_cast<DataSet*>(&list)), 1);
    EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 2);
    list.ClearTop();
    list.ClearRef();
    EXPECT_EQ(list.size(), 2u);
}

TEST(DataSets, ModesAndCoords) {
    DataSet_Modes m;
    const double ev[2] = {4.0, -9.0};
    // Two modes of six components, which is two atoms of three coordinates each. The second mode
    // is 3, 3, 3 for the first atom and 4, 4, 4 for the second.
    const double vec[12] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    ASSERT_EQ(m.SetModes(false, 2, 6, ev, vec), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.MassWtEigvect(), 1); // no masses
    // Refused without harm to the modes already stored: the checks below still use the values of
    // the first SetModes call.
    EXPECT_EQ(m.SetModes(false, -1, 6, ev, vec), 1);
    EXPECT_EQ(m.EigvalToFreq(NAN), 1);
    EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 3);
    m.SetMasses({4.0, 16.0});
    // Divides each component by the root of its atom's mass. In the second mode 3 / sqrt(4) = 1.5
    // and 4 / sqrt(16) = 1.0.
    ASSERT_EQ(m.MassWtEigvect(), 0);
    EXPECT_DOUBLE_EQ(m.Eigenvector(1)[0], 1.5);
    EXPECT_DOUBLE_EQ(m.Eigenvector(1)[5], 1.0);
    // The result is the factor over the root of the eigenvalue's size, with the sign kept: 6 /
    // sqrt(4) = 3, and -9 gives -6 / sqrt(9) = -2.
    ASSERT_EQ(m.EigvalToFreq(6.0), 0);
    EXPECT_DOUBLE_EQ(m.Eigenvalue(0), 3.0);
    EXPECT_DOUBLE_EQ(m.Eigenvalue(1), -2.0);

    DataSet_Coords_CRD crd;
    Frame f3(3), f2(2);
    // Index 8 is z of the third atom. One third has no exact binary form, so equality after
    // reading fails if the set stores it in single precision.
    f3.xAddress()[8] = 1.0 / 3.0;
    crd.AppendFrame(f3);
    // Frames of different atom counts may stand in one set; the mismatch is refused only when
    // reading into a frame of the wrong size.
    crd.AppendFrame(f2);
    Frame out(3);
    ASSERT_EQ(crd.ReadFrame(0, out), 0);
    EXPECT_EQ(out.xAddress()[8], 1.0 / 3.0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(crd.ReadFrame(1, out), 1); // 2 atoms into 3
    EXPECT_EQ(crd.ReadFrame(2, out), 1);
    EXPECT_EQ(crd.ReadFrame(-1, out), 1);
    // Replacing past the end fails and does not extend the set.
    EXPECT_EQ(crd.ReplaceFrame(5, f2), 1);
    EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 4);
    AtomMask last;
    // Selects the third atom only, so the target frame needs one atom and the stored coordinates 6
    // to 8 land in 0 to 2.
    last.AddSelectedIndices({2});
    Frame one(1);
    ASSERT_EQ(crd.ReadFrame(0, one, last), 0);
    EXPECT_EQ(one.xAddress()[2], 1.0 / 3.0);
    // Reading into caller memory writes the caller's array.
    std::vector<double> row(9, -1.0);
    Frame mine;
    // The frame works on row's memory from here on, so row must outlive it and must not be
    // resized. The -1.0 filling tells a written zero from an untouched place.
    mine.SetCoordinates(3, row.data());
    ASSERT_EQ(crd.ReadFrame(0, mine), 0);
    EXPECT_EQ(row[8], 1.0 / 3.0);
    EXPECT_EQ(row[0], 0.0);
}

TEST(DataSets, DataFilesRoundTrip) {
    const std::string path = testing::TempDir() + "/round.dat";
    {
        DataSetList list;
        DataFileList files;
        auto* a = static_cast<DataSet_double*>(list.AddSet(DataSet::DOUBLE, MetaData("dist")));
        auto* b =
            static_cast<DataSet_float*>(list.AddSet(DataSet::FLOAT, MetaData("ang", "x", -1)));
        auto* c = static_cast<DataSet_integer*>(list.AddSet(DataSet::INTEGER, MetaData("n")));
        for (int i = 0; i < 5; ++i) {
            a->AddElement(1.0 / (i + 1));
            b->AddElement(static_cast<float>(100.0 * i + 0.25));
            c->AddElement(i * i - 3);
        }
        ASSERT_NE(files.AddSetToFile(FileName(path), a), nullptr);
        ASSERT_NE(files.AddSetToFile(FileName(path), b), nullptr);
        ASSERT_NE(files.AddSetToFile(FileName(path), c), nullptr);
        // The same path three times gives one file with three columns, not three files.
        EXPECT_EQ(files.size(), 1u);
        ASSERT_EQ(files.WriteAllDF(), 0);

        DataSetList back;
        ArgList none;
        ASSERT_EQ(DataFile().ReadDataIn(FileName(path), none, back), 0);
        ASSERT_EQ(back.size(), 3u);
        // Every column comes back as a double set, also those written from float and integer sets;
        // the static casts rely on this.
        const auto* ra = static_cast<const DataSet_double*>(back.GetDataSet("dist"));
        const auto* rb = static_cast<const DataSet_double*>(back.GetDataSet("ang[x]"));
        const auto* rc = static_cast<const DataSet_double*>(back.GetDataSet("n"));
        ASSERT_TRUE(ra && rb && rc);
        for (std::size_t i = 0; i < 5; ++i) {
            // The values as written: four decimals for reals, integers exact.
            EXPECT_NEAR((*ra)[i], (*a)[i], 5e-5);
            // Exact equality, because the text read back is the nearest double to four decimals:
            // 1/3 is written as 0.3333, and round(3333.33) / 1e4 is that same double.
            EXPECT_EQ((*ra)[i], std::round((*a)[i] * 1e4) / 1e4);
            EXPECT_NEAR((*rb)[i], (*b)[i], 5e-5);
            EXPECT_EQ((*rc)[i], (*c)[i]);
        }
        // The first column of the file becomes the set's dimension: counting from 1 in steps of 1.
        EXPECT_EQ(ra->Dim(0).Min(), 1.0);
        EXPECT_EQ(ra->Dim(0).Step(), 1.0);

        // Sets of different lengths are not written.
        a->AddElement(7.0);
        // The first set now has 6 values against 5 in the others, so the rows no longer match and
        // the write reports one error.
        testing::internal::CaptureStderr();
        EXPECT_EQ(files.WriteAllDF(), 1);
        EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1);
    }
    struct Bad {
        const char* name;
        const char* text;
        const char* expect;
    };
    // Line numbers count the header too: in "ragged" the short row "2 4" is the third line. "no
    // values" has an x column with nothing beside it. "empty" has no line to point at, so its
    // message speaks of missing data.
    const std::vector<Bad> bad = {
        {"ragged", "#x a b\n1 2 3\n2 4\n3 5 6\n", "line 3"},
        {"not a number", "1 2\n2 abc\n", "line 2"},
        {"infinite", "1 2\n2 inf\n", "line 2"},
        {"no values", "#x\n1\n", "line 2"},
        {"empty", "# nothing\n", "no data"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        const std::string p = testing::TempDir() + "/bad.dat";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // it is read.
        std::ofstream(p) << b.text;
        DataSetList list;
        ArgList none;
        testing::internal::CaptureStderr();
        EXPECT_EQ(DataFile().ReadDataIn(FileName(p), none, list), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines(err), 1) << err;
        EXPECT_NE(err.find(b.expect), std::string::npos) << err;
        EXPECT_NE(err.find(p), std::string::npos) << err;
        // A failed read adds nothing, not even the rows that were good before the bad line.
        EXPECT_EQ(list.size(), 0u);
    }
}
