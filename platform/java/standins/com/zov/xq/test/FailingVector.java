package com.zov.xq.test;

import java.util.Vector;

/**
 * A Vector whose add, on its n-th call, throws or answers false, so that a
 * test sees what a list builder does when one element cannot be appended.
 */
public final class FailingVector extends Vector<Object> {
  private static final long serialVersionUID = 1L;

  private final int failAt;
  private final boolean throwing;
  private int adds = 0;

  /** The nth add (counted from 1) throws when throwing is set, else answers false. */
  public FailingVector(int nth, boolean throwing) {
    this.failAt = nth;
    this.throwing = throwing;
  }

  @Override
  public synchronized boolean add(Object element) {
    if (++adds == failAt) {
      if (throwing) throw new TestControl.StandInException("add " + adds + " refused");
      return false;
    }
    return super.add(element);
  }
}
