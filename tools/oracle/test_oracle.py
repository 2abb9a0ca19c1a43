"""Self-test of the reference model: the worked examples and stated edge
cases, plus a check that expected.json is what the model prints today.

    python3 -m unittest discover -s tools/oracle
"""

import json
import math
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import oracle as o  # noqa: E402


def star(cx, cy, cz, index, cls=0, x=0.0, y=0.0, z=0.0):
    return {"cell_x": cx, "cell_y": cy, "cell_z": cz, "index": index, "class": cls,
            "x": x, "y": y, "z": z}


class Mixing(unittest.TestCase):
    def test_splitmix64_first_output_for_state_zero(self):
        # The generator's published first output when seeded with 0.
        self.assertEqual(o.splitmix64(0), 0xE220A8397B1DCDAF)
        self.assertEqual(o.seed_derive(0x1234, 0x1234), 0xE220A8397B1DCDAF)

    def test_pcg32_xsh_rr_reference_stream(self):
        # The reference demo stream (initstate 42, sequence 54) starts
        # 0xa15c02b7 0x7b47f409 0xba1d3330; its seeding leaves the state at
        # (inc + 42) x mult + inc before the first output.
        inc = (54 << 1) | 1
        rng = o.Pcg32(((inc + 42) * o.PCG_MULT + inc) & o.MASK64, inc)
        self.assertEqual([rng.next_u32() for _ in range(3)],
                         [0xA15C02B7, 0x7B47F409, 0xBA1D3330])

    def test_uniform_is_exact_multiple_of_2_pow_minus_24(self):
        rng = o.Pcg32(12345, 7)
        for _ in range(100):
            u = rng.uniform()
            self.assertTrue(0.0 <= u < 1.0)
            self.assertEqual(u * 16777216.0, math.floor(u * 16777216.0))
            self.assertEqual(o.to_f32(u), u)


class GalaxyIdentifiers(unittest.TestCase):
    def test_star_identifiers(self):
        home = o.galaxy_stars_into((2600, 0, 0), [])
        self.assertGreater(len(home), 0)
        self.assertEqual(o.galaxy_star_id(home[0]), "mw:2600,0,0:0")
        self.assertEqual(o.galaxy_star_id(star(2599, -1, 3, 12)), "mw:2599,-1,3:12")

    def test_catalogue_designations(self):
        self.assertEqual(o.catalogue_designation(star(2600, 0, 0, 0, cls=2)), "WAA-000a G")
        self.assertEqual(o.catalogue_designation(star(2599, -1, 3, 25, cls=0)), "VZA-993ab M")
        # Cell -1 takes letter number 23.
        self.assertEqual(o.catalogue_designation(star(-1, -1, -1, 0, cls=9))[:3], "ZZZ")

    def test_index_letters_bijective_base_24(self):
        # The alphabet skips i and o, so its 24th letter is z.
        for index, text in [(0, "a"), (23, "z"), (24, "aa"), (25, "ab"), (599, "zz"),
                            (600, "aaa"), (-5, "a")]:
            self.assertEqual(o.index_letters(index), text, index)

    def test_cell_of_rounds_down(self):
        self.assertEqual(o.galaxy_cell_of(-0.5, 0, 0), (-1, 0, 0))
        self.assertEqual(o.galaxy_cell_of(9.99, 0, 0), (0, 0, 0))
        self.assertEqual(o.galaxy_cell_of(26000, 0, 0), (2600, 0, 0))


class GalaxyField(unittest.TestCase):
    def test_density_edge_of_the_galaxy(self):
        self.assertGreater(o.galaxy_density(50000.0, 0.0, 0.0), 0.0)
        self.assertGreater(o.galaxy_density(0.0, 3.0, -50000.0), 0.0)
        self.assertEqual(o.galaxy_density(50000.001, 0.0, 0.0), 0.0)
        self.assertEqual(o.galaxy_stars_into((5001, 0, 0), []), [])

    def test_arm_factor_is_one_near_the_axis(self):
        for x, z in [(0.0, 0.0), (3500.0, 0.0), (-2000.0, 1500.0)]:
            self.assertEqual(o.arm_factor(x, z, math.sqrt(x * x + z * z)), 1.0)
        self.assertNotEqual(o.arm_factor(3500.01, 0.0, 3500.01), 1.0)

    def test_expected_counts_at_home_and_centre(self):
        _, home = o.cell_lambda(2600, 0, 0)
        self.assertAlmostEqual(home, 5.9, delta=0.05)
        self.assertAlmostEqual(o.arm_factor(26000.0, 0.0, 26000.0), 1.46, delta=0.01)
        _, centre = o.cell_lambda(0, 0, 0)
        self.assertAlmostEqual(centre, 109.0, delta=1.0)

    def test_negative_cells_hash_by_their_32_bit_pattern(self):
        h1 = o.splitmix64(((0xFFFFFFFF * o.PHI) & o.MASK64) ^ o.GALAXY_WORD)
        h2 = o.splitmix64(h1 ^ 0)
        self.assertEqual(o.galaxy_cell_hash(-1, 0, 0), o.splitmix64(h2 ^ 0))
        self.assertNotEqual(o.galaxy_cell_hash(-1, 0, 0),
                            o.splitmix64(o.splitmix64(o.splitmix64(
                                ((-1 * o.PHI) & o.MASK64) ^ o.GALAXY_WORD))))

    def test_same_cell_twice_is_identical(self):
        for cell in [(0, 0, 0), (2600, 0, 0), (-1200, -3, -800)]:
            self.assertEqual(o.galaxy_stars_into(cell, []), o.galaxy_stars_into(cell, []))

    def test_stars_lie_in_their_cell(self):
        for s in o.galaxy_stars_into((-1, 0, -1), []):
            for axis, c in (("x", s["cell_x"]), ("y", s["cell_y"]), ("z", s["cell_z"])):
                self.assertTrue(10 * c <= s[axis] < 10 * c + 10)
            self.assertEqual((s["flag"], s["extra"]), (0, 0.0))

    def test_stars_into_appends(self):
        out = o.galaxy_stars_into((2600, 0, 0), [])
        n = len(out)
        o.galaxy_stars_into((2600, 0, 0), out)
        self.assertEqual(out[:n], out[n:])


class Core(unittest.TestCase):
    def test_core_names_and_order(self):
        core, _ = o.galaxy_core()
        self.assertEqual(len(core), 130)
        self.assertEqual(core[0][0], "Talvor Prime")
        self.assertEqual(core[-1][0], "The Long Dark")
        keys = [s["key"] for _, s in core]
        self.assertEqual(keys, sorted(keys))
        for _, s in core:
            self.assertEqual(o.galaxy_core_find(s), core.index((_, s)))

    def test_equal_keys_order_by_identifier_bytes(self):
        a = dict(star(2600, 0, 0, 10), key=5.0)
        b = dict(star(2600, 0, 0, 2), key=5.0)
        self.assertTrue(o.core_star_less(a, b))
        self.assertFalse(o.core_star_less(b, a))
        # An identifier that is a prefix of another comes first.
        c = dict(star(2600, 0, 0, 1), key=5.0)
        self.assertTrue(o.core_star_less(c, a))

    def test_star_beyond_60_ly_is_never_core(self):
        far = star(2606, 0, 0, 0, x=26060.0001)
        self.assertIsNone(o.galaxy_core_find(far))


class Noise(unittest.TestCase):
    def test_lattice_point_is_the_corner_value(self):
        for seed, p in [(1, (0, 0, 0)), (12345, (-3, -7, 2)), (o.MASK64, (5, -1, 0))]:
            corner = o.lattice_value(seed, *p)
            self.assertEqual(o.value_noise3(seed, *map(float, p)), 2.0 * corner - 1.0)

    def test_cell_centre_fades_are_one_half(self):
        self.assertEqual(o.fade(0.5), 0.5)
        seed = 99
        corners = [o.lattice_value(seed, i, j, k) for i in (0, 1) for j in (0, 1) for k in (0, 1)]
        mean = sum(corners) / 8.0
        self.assertAlmostEqual(o.value_noise3(seed, 0.5, 0.5, 0.5), 2.0 * mean - 1.0,
                               delta=1e-15)

    def test_range(self):
        for i in range(200):
            v = o.value_noise3(i * 7919, i * 0.37 - 30.0, -i * 1.1, i * 0.05)
            self.assertTrue(-1.0 <= v < 1.0)


ROCK = o.Params(12345, "rock", 3200000.0, 0.5, 0.5, 400.0, [])
MOON = o.Params(777, "rock", 870000.0, 1.0, 0.0, 0.0, [])


class Terrain(unittest.TestCase):
    def test_relief_examples(self):
        self.assertEqual(o.terrain_relief("ice", 100000.0), 700.0)
        self.assertEqual(o.terrain_relief("ice", 10000000.0), 9000.0)
        self.assertAlmostEqual(o.terrain_relief("rock", 1000000.0), 2200.0, delta=1e-9)
        self.assertEqual(o.terrain_relief("gas", 7e7), 0.0)
        self.assertEqual(o.terrain_relief("", 7e7), 0.0)
        gas = o.Params(0, "gas", 7e7, 0.0, 0.0, 0.0, [])
        self.assertEqual(o.terrain_height_at(gas, 0.2, 0.3), 0.0)
        self.assertEqual(o.terrain_shade_at(gas, 0.2, 0.3), (0.0, 1.0))

    def test_no_air_means_no_basins_whatever_the_detail(self):
        relief = o.terrain_relief("rock", MOON.radius_m)
        d = o.lat_lon_dir(-0.7, 2.5)
        heights = {o.terrain_sample(MOON, relief, d, k)[0] for k in (0, 1, 2)}
        self.assertEqual(len(heights), 1)
        self.assertEqual(o.terrain_basins_near(MOON, relief, d), [])
        self.assertEqual(o.water_level_at(MOON, -0.7, 2.5), (False, 0.0))

    def test_no_craters_leaves_crater_value_unset(self):
        flat = o.Params(5, "rock", 2e6, 0.0, 0.0, 0.0, [])
        _, _, crater = o.terrain_sample(flat, 4400.0, (0.0, 1.0, 0.0), 2)
        self.assertIsNone(crater)

    def test_frozen_sea_is_level_ice(self):
        # Below its sea level an ice body is the sea height plus a faint
        # texture of at most 0.0015 relief, never a sea floor.
        ice = o.Params(99, "ice", 2400000.0, 0.0, 0.0, -300.0, [])
        relief = o.terrain_relief("ice", ice.radius_m)
        near_sea = 0
        for i in range(120):
            h = o.terrain_height_at(ice, -1.4 + i * 0.023, i * 0.61)
            self.assertGreaterEqual(h, ice.sea_m - 0.0015 * relief)
            if h < ice.sea_m + 0.0015 * relief:
                near_sea += 1
        self.assertGreater(near_sea, 0)

    def test_flat_centre_is_pad_height_and_constant_inside(self):
        flats = [(0.2, 0.5, 300.0)]
        pad = o.Params(4242, "rock", 1800000.0, 0.2, 0.8, 0.0, flats)
        relief = o.terrain_relief("rock", pad.radius_m)
        centre = o.terrain_sample(pad, relief, o.lat_lon_dir(0.2, 0.5), 1)[0]
        ang = 300.0 / 1800000.0
        for dlat, dlon in [(0.0, 0.0), (0.5, 0.0), (0.0, -0.7), (-0.6, 0.5)]:
            self.assertEqual(o.terrain_height_at(pad, 0.2 + dlat * ang, 0.5 + dlon * ang),
                             centre)
        outside = o.terrain_height_at(pad, 0.2 + 3.0 * ang, 0.5)
        bare = o.Params(4242, "rock", 1800000.0, 0.2, 0.8, 0.0, [])
        self.assertEqual(outside, o.terrain_height_at(bare, 0.2 + 3.0 * ang, 0.5))

    def test_crater_profile(self):
        self.assertEqual(o.crater_profile(0.0, 120.0), -120.0)
        self.assertEqual(o.crater_profile(1.0, 120.0), 0.35 * 120.0)
        self.assertEqual(o.crater_profile(1.6, 120.0), 0.0)
        self.assertEqual(o.crater_profile(0.75, 120.0), 120.0 * -(1.0 - 0.5625))

    def test_crater_field_is_bounded(self):
        for relief in (40.0, 1914.0):
            for i in range(60):
                d = o.lat_lon_dir(-1.2 + i * 0.04, i * 0.1)
                self.assertLess(abs(o.crater_field(777, d, 870000.0, relief)), 1.2 * relief)

    def test_water_on_rock_with_sea_everywhere(self):
        for lat, lon in [(0.0, 0.0), (0.4223374918850106, -0.8366142291922265)]:
            water, level = o.water_level_at(ROCK, lat, lon)
            self.assertTrue(water)
            self.assertGreaterEqual(level, ROCK.sea_m)

    def test_face_point_inverts_the_face_table(self):
        def face_coords(d):
            x, y, z = d
            ax, ay, az = abs(x), abs(y), abs(z)
            if ax >= ay and ax >= az:
                return (0, z / ax, y / ax) if x > 0 else (1, -z / ax, y / ax)
            if ay >= az:
                return (2, z / ay, x / ay) if y > 0 else (3, -z / ay, x / ay)
            return (4, y / az, x / az) if z > 0 else (5, y / az, -x / az)

        for face in range(6):
            for s, t in [(0.25, -0.5), (-0.75, 0.125), (0.0, 0.0)]:
                self.assertEqual(face_coords(o.face_point(face, s, t)), (face, s, t))


def key_fields(key):
    return key >> 58, (key >> 52) & 63, (key >> 26) & (2 ** 26 - 1), key & (2 ** 26 - 1)


class TileKeys(unittest.TestCase):
    def test_stated_examples(self):
        for d, level, fields in [((1.0, 0.0, 0.0), 3, (0, 3, 4, 4)),
                                 ((-1.0, 0.0, 0.0), 3, (1, 3, 4, 4)),
                                 ((0.0, 0.0, 1.0), 0, (4, 0, 0, 0)),
                                 ((1.0, 1.0, 0.0), 5, (0, 5, 31, 16)),   # edge x = y: X face
                                 ((1.0, 0.0, 1.0), 19, (0, 19, 2 ** 19 // 2, 2 ** 19 - 1))]:
            self.assertEqual(key_fields(o.tile_key(d, level)), fields, d)

    def test_coarser_level_is_the_shifted_cell(self):
        for n in range(200):
            d = (math.sin(n * 1.3) * 2.0, math.cos(n * 0.7), math.sin(n * 0.37 + 1.0))
            face, level, v, u = key_fields(o.tile_key(d, 26))
            for k in (1, 7, 26):
                self.assertEqual(key_fields(o.tile_key(d, 26 - k)),
                                 (face, 26 - k, v >> k, u >> k), d)

    def test_cell_centre_of_face_point_comes_back(self):
        for face in range(6):
            for level in (0, 1, 6, 13, 19):
                n = 1 << level
                for u, v in [(0, 0), (n - 1, 0), (n // 3, n - 1), (n // 2, (2 * n) // 3)]:
                    s = 2.0 * (u + 0.5) / n - 1.0
                    t = 2.0 * (v + 0.5) / n - 1.0
                    d = o.normalize3(o.face_point(face, s, t))
                    self.assertEqual(key_fields(o.tile_key(d, level)), (face, level, v, u))

    def test_edge_cap_keeps_the_top_cells_out_of_reach_above_level_19(self):
        # 0.999999 x 2^L truncates to 2^L - 1 only up to level 19.
        for level, last in [(19, 2 ** 19 - 1), (20, 2 ** 20 - 2), (21, 2 ** 21 - 3),
                            (26, 67108796)]:
            self.assertEqual(key_fields(o.tile_key((1.0, 1.0, 1.0), level))[2:], (last, last))

    def test_refuses_what_has_no_cell(self):
        for d, level in [((0.0, 0.0, 0.0), 3), ((-0.0, 0.0, 0.0), 3),
                         ((math.nan, 1.0, 0.0), 3), ((math.inf, 1.0, 0.0), 3),
                         ((1.0, 0.0, 0.0), 27), ((1.0, 0.0, 0.0), -1)]:
            with self.assertRaises(ValueError):
                o.tile_key(d, level)


def neighbours(h, i, j):
    return [h[i + di][(j + dj) % 96] for di in (-1, 0, 1) for dj in (-1, 0, 1)
            if (di, dj) != (0, 0)]


class SurfaceFeatures(unittest.TestCase):
    def check_list(self, h, relief, found):
        self.assertLessEqual(len(found), 24)
        self.assertEqual([f[0] for f in found], ["f%d" % k for k in range(len(found))])
        kinds = [f[1] for f in found]
        self.assertEqual(kinds, sorted(kinds, key=lambda k: k != "peak"))
        for _, kind, i, j, lat, lon, height in found:
            self.assertTrue(1 <= i <= 48)
            self.assertEqual((lat, lon, height), (o.feature_lat(i), o.feature_lon(j), h[i][j]))
            if kind == "peak":
                self.assertGreaterEqual(height, 0.35 * relief)
                self.assertTrue(all(height > n for n in neighbours(h, i, j)))
            else:
                self.assertLessEqual(height, -0.35 * relief)
                self.assertTrue(all(height < n for n in neighbours(h, i, j)))
        peaks = [f[6] for f in found if f[1] == "peak"]
        basins = [f[6] for f in found if f[1] == "basin"]
        self.assertEqual(peaks, sorted(peaks, reverse=True))
        self.assertEqual(basins, sorted(basins))

    def test_body_features_are_strict_extrema_in_order(self):
        moon = o.Params(777, "rock", 870000.0, 1.0, 0.0, 0.0, [])
        relief = o.terrain_relief("rock", moon.radius_m)
        h = o.feature_grid(moon)
        found = o.surface_features(moon)
        self.check_list(h, relief, found)
        self.assertEqual(len(found), 24)
        # No qualifying peak higher than the last one listed was left out.
        listed = {(f[2], f[3]) for f in found}
        for i in range(1, 49):
            for j in range(96):
                c = h[i][j]
                if (c > found[-1][6] and c >= 0.35 * relief
                        and all(c > n for n in neighbours(h, i, j))):
                    self.assertIn((i, j), listed)
        self.assertEqual(h[0][5], o.terrain_height_at(moon, -math.pi / 2.0, o.feature_lon(5)))

    def test_grid_rows_and_columns(self):
        self.assertEqual(o.feature_lat(0), -math.pi / 2.0)
        self.assertEqual(o.feature_lon(0), -math.pi)
        lats = [o.feature_lat(i) for i in range(50)]
        self.assertEqual(lats, sorted(set(lats)))
        self.assertAlmostEqual(lats[49], math.pi / 2.0, delta=1e-15)
        self.assertAlmostEqual(o.feature_lon(95), math.pi - 2.0 * math.pi / 96.0, delta=1e-15)

    def test_no_terrain_or_seed_zero_means_no_features(self):
        for P in [o.Params(0, "rock", 3.2e6, 0.5, 0.5, 400.0, []),
                  o.Params(4321, "gas", 7e7, 0.0, 0.0, 0.0, []),
                  o.Params(4321, "", 1e6, 0.0, 0.0, 0.0, [])]:
            self.assertEqual(o.surface_features(P), [])

    def test_cut_to_24_peaks_before_basins(self):
        points = [[2 + 2 * (n % 23), 3 * (n // 23) * 16 + 5, 500.0 + n] for n in range(30)]
        points += [[2 + 2 * n, 70, -500.0 - n] for n in range(10)]
        h = o.read_grid({"fill": 0.0, "points": points})
        found = o.pick_features(h, 1000.0)
        self.check_list(h, 1000.0, found)
        self.assertEqual([f[6] for f in found], [529.0 - n for n in range(24)])
        few = o.pick_features(o.read_grid({"fill": 0.0, "points": points[:3] + points[30:]}),
                              1000.0)
        self.assertEqual([f[1] for f in few], ["peak"] * 3 + ["basin"] * 10)
        self.assertEqual(few[3][6], -509.0)

    def test_full_grid_reads_like_the_sparse_form(self):
        sparse = o.read_grid({"fill": 2.5, "points": [[3, 4, "0x1.8p+1"], [3, 4, 7.0], [49, 95, -1]]})
        full = [[2.5] * 96 for _ in range(50)]
        full[3][4] = 7.0
        full[49][95] = -1.0
        self.assertEqual(o.read_grid(full), sparse)
        with self.assertRaises(ValueError):
            o.read_grid(full[:49])
        with self.assertRaises(ValueError):
            o.read_grid({"points": [[50, 0, 1.0]]})


class CoverageScan(unittest.TestCase):
    R = 870000.0

    def scan_at(self, altitude, d=(0.36, -0.48, 0.8)):
        r = self.R + altitude
        return o.coverage_scan((d[0] * r, d[1] * r, d[2] * r), self.R)

    def test_levels_by_altitude(self):
        for altitude, levels in [(25000.0, []), (20000.0, [6]), (15000.0, [6]),
                                 (12000.0, [6]), (10000.0, [6, 8]), (4000.0, [6, 8, 10]),
                                 (3000.0, [6, 8, 10]), (0.5, [6, 8, 10]),
                                 (-300.0, [6, 8, 10])]:
            marks = self.scan_at(altitude)
            self.assertEqual(len(marks), 9 * len(levels), altitude)
            self.assertEqual([key_fields(k)[1] for k in marks[::9]], levels, altitude)
            for n, level in enumerate(levels):
                ring = marks[9 * n:9 * n + 9]
                self.assertTrue(all(key_fields(k)[1] == level for k in ring))
                # The first mark of a class is the cell straight below the ship.
                self.assertEqual(ring[0], o.tile_key((0.36, -0.48, 0.8), level))
                self.assertLessEqual(len(set(ring)), 9)

    def test_ring_grows_with_altitude(self):
        low = set(self.scan_at(1.0))
        self.assertEqual(len(low), 3)
        self.assertGreater(len(set(self.scan_at(3000.0))), 3)

    def test_nothing_at_the_centre(self):
        self.assertEqual(o.coverage_scan((0.5, 0.2, -0.3), self.R), [])
        self.assertEqual(o.coverage_scan((0.0, 0.0, 0.0), self.R), [])

    def test_over_a_pole_uses_the_x_reference_axis(self):
        for y in (1.0, -1.0):
            marks = o.coverage_scan((0.0, y * (self.R + 3000.0), 0.0), self.R)
            self.assertEqual(len(marks), 27)
            self.assertEqual({key_fields(k)[0] for k in marks}, {2 if y > 0 else 3})


class DiveLevels(unittest.TestCase):
    def test_room_count_follows_the_seed(self):
        self.assertEqual(len(o.dive_level_generate(0, 0)[0]), 11)
        self.assertEqual(len(o.dive_level_generate(0x100, 0)[0]), 13)
        self.assertEqual(len(o.dive_level_generate(0x200, 0)[0]), 15)
        self.assertEqual(len(o.dive_level_generate(0x2FF, 0)[0]), 15)

    def test_entry_room_and_start_are_fixed(self):
        for seed in (0, 1, 0x200, o.MASK64):
            boxes, start, _ = o.dive_level_generate(seed, 0)
            self.assertEqual(boxes[0], ((-30.0, -12.0, -30.0), (30.0, 12.0, 30.0)))
            self.assertEqual(start, (0.0, 0.0, 20.0))

    def test_draws_are_exact_32_bit_values(self):
        rng = o.dive_rng(6, o.DIVE_BOX_KEY)
        for _ in range(50):
            u = rng.uniform()
            self.assertEqual(o.to_f32(u), u)

    def test_corridors_reach_two_metres_into_both_boxes(self):
        for seed in range(0, 4000, 97):
            boxes, _, _ = o.dive_level_generate(seed, 0)
            for i in range(1, len(boxes), 2):
                room, corridor = boxes[i], boxes[i + 1]
                (rlo, rhi), (clo, chi) = room, corridor
                sizes = [round(chi[k] - clo[k], 3) for k in range(3)]
                self.assertEqual(sorted(sizes)[:2], [8.0, 8.0], (seed, i))
                # The corridor overlaps its room by 2 m on the long axis and
                # some earlier box by 2 m too.
                axis = max(range(3), key=lambda k: sizes[k] if sizes[k] != 8.0 else -1)
                if sizes[axis] == 8.0:
                    continue  # a corridor as short as it is wide
                self.assertIn(2.0, (round(rhi[axis] - clo[axis], 3), round(chi[axis] - rlo[axis], 3)))
                parents = [b for b in boxes[:i]
                           if 2.0 in (round(b[1][axis] - clo[axis], 3),
                                      round(chi[axis] - b[0][axis], 3))]
                self.assertTrue(parents, (seed, i))

    def test_points_cycle_over_the_rooms_and_stay_inside(self):
        boxes, _, points = o.dive_level_generate(0x200, 20)
        self.assertEqual(len(points), 20)
        rooms = boxes[1::2]
        for i, pt in enumerate(points):
            lo, hi = rooms[i % len(rooms)]
            for k in range(3):
                self.assertTrue(lo[k] <= pt[k] <= hi[k], (i, k))
        self.assertEqual(o.dive_level_generate(0x200, 0)[2], [])
        self.assertEqual(o.dive_level_generate(0x200, -4)[2], [])
        # Fewer points take the first draws of the same stream.
        self.assertEqual(o.dive_level_generate(0x200, 7)[2], points[:7])


class QueryFiles(unittest.TestCase):
    def test_expected_output_is_current(self):
        with open(os.path.join(HERE, "queries.json"), encoding="utf-8") as f:
            queries = json.load(f)
        with open(os.path.join(HERE, "expected.json"), encoding="utf-8") as f:
            expected = json.load(f)
        self.assertEqual(len(queries), len(expected))
        for q, e in zip(queries, expected):
            got = json.loads(json.dumps(o.run_query(q)))
            self.assertEqual(got, e["result"], q.get("name"))
            self.assertEqual(q, e["in"])

    def test_f32_output_is_the_widened_single(self):
        self.assertEqual(o.out_f32(0.1)["f32"], "0x1.99999a0000000p-4")
        self.assertEqual(o.out_f64(0.1)["f64"], "0x1.999999999999ap-4")


class DiveStartDraws(unittest.TestCase):
    def test_seeding_from_the_offer_seed(self):
        x = 6 ^ 0x1300227C5327DC94
        h = o.splitmix64(x)
        a = o.splitmix64(h)
        b = o.splitmix64((h + 1) & o.MASK64)
        inc = (2 * b + 1) & o.MASK64
        state, got_inc, draws, after = o.dive_start_draws(6, 0)
        self.assertEqual(got_inc, inc)
        self.assertEqual(state, (a * o.PCG_MULT + inc) & o.MASK64)
        self.assertEqual(draws, [])
        self.assertEqual(after, state)

    def test_cooldown_then_phase_per_point(self):
        state, inc, draws, after = o.dive_start_draws(0x200, 5)
        rng = o.Pcg32(state, inc)
        for cooldown, phase in draws:
            u1, u2 = rng.uniform(), rng.uniform()
            self.assertEqual(cooldown, o.to_f32(1.0 + o.to_f32(2.0 * u1)))
            self.assertEqual(phase, o.to_f32(6.0 * u2))
            self.assertTrue(1.0 <= cooldown <= 3.0 and 0.0 <= phase < 6.0)
        self.assertEqual(len(draws), 5)
        self.assertEqual(after, rng.state)
        self.assertEqual(o.dive_start_draws(0x200, -3)[2], [])


if __name__ == "__main__":
    unittest.main()
