"""Sentences of the guide that say what the program does, held to the program as the runnable
blocks are: each runs the program on a small input and reads what the sentence claims."""

import os
import pathlib
import subprocess

BUILD = pathlib.Path(os.environ.get("KESTRO_BUILD", "build"))
KESTRO = BUILD / "bin" / "kestro"
DATA = pathlib.Path(os.environ["KESTRO_TEST_DATA"])
ALA2 = DATA / "ala2_gas"


def run(folder, options, files=None):
    (folder / "run.in").write_text(options)
    for name, text in (files or {}).items():
        (folder / name).write_text(text)
    return subprocess.run([str(KESTRO), "-O", "-i", "run.in", "-o", "run.out",
                           "-p", str(ALA2 / "system.top"), "-c", str(ALA2 / "system.crd")],
                          cwd=folder, capture_output=True, text=True,
                          env={**os.environ, "OMP_NUM_THREADS": "1"})


def test_sebomd_dpmax_0_is_met_by_the_dipeptide(tmp_path):
    # docs/sebomd.md: "0 asks for a density that no longer changes at all: the dipeptide's SCF
    # gets there at iteration 34, a larger system may run to the 1000-iteration limit".
    r = run(tmp_path, "ala2 SEBOMD\n &cntrl imin=1, maxcyc=1, ntb=0, cut=999.0, ntpr=1, "
                      "ifqnt=1 /\n &qmmm qm_theory='SEBOMD' /\n &sebomd dpmax=0.0, "
                      "debugmsg=1 /\n")
    assert r.returncode == 0, r.stderr
    first_scf = r.stderr.split("sebomd: energy=", 2)[1]  # the debug lines go to standard error
    iterations = first_scf.split("sebomd: energy=")[0].count("doscf eelect1")
    assert 10 < iterations < 100, iterations


def test_atoms_belongs_to_the_string_methods_colvar_only(tmp_path):
    # docs/program.md, the ranges of the other groups: a cv_file of the biasing methods refuses
    # `atoms` as an unknown key.
    pmd = (" &cntrl imin=0, nstlim=2, dt=0.001, ntb=0, cut=999.0, igb=5, ntpr=1, infe=1 /\n"
           " &pmd output_file='pmd.dat', output_freq=1, cv_file='bad.cv' /\n")
    cv = (" &colvar cv_type='DISTANCE', cv_ni=2, cv_i=1, 19, atoms=1, 2,\n"
          "  anchor_position=1.0, 4.0, 5.0, 20.0, anchor_strength=2.0, 2.0, /\n")
    r = run(tmp_path, "title\n" + pmd, {"bad.cv": cv})
    assert r.returncode == 1
    assert "Cannot read &colvar namelist: &colvar: unknown key 'atoms'" in r.stdout + r.stderr
